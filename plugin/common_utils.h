// The plug-in log: a plain text trail appended to a file that a user or support person enables
// by creating it. Nothing is written, and no file is made, while the file does not exist.
#pragma once

#include <cstdio>

#include "platform/CoreFoundation/CoreFoundation.h"

// Holds the open log; a null file means logging is off.
struct CommonUtilsConfig {
  FILE* m_logFile;
};

extern CommonUtilsConfig* g_pConfig;

class CommonUtils {
public:
  // (Re)initialises the log for path; a leading '~' stands for HOME. Returns 0.
  static int InitLogging(char const* path);
  // True while a log file is open. Checked inline by the writers below, so that a log that is
  // off costs a test and nothing else, on every path.
  static bool LogIsOpen() { return g_pConfig != nullptr && g_pConfig->m_logFile != nullptr; }
  // printf-style text, "%@" included (a CF object's text or description); adds nothing, flushes.
  template <typename... Arguments> static int WriteLog(char const* format, Arguments... arguments) {
    return LogIsOpen() ? WriteOpenLog(format, arguments...) : 0;
  }
  // A CF string's text and a newline; "{NULL}" for null, nothing for other CF types.
  static int WriteCFStringLog(CFStringRef string);
  // The description of any CF object and a newline; "{NULL}" for null.
  static int WriteCFLog(void const* object) { return LogIsOpen() ? WriteOpenCFLog(object) : 0; }

private:
  // WriteLog and WriteCFLog once the log is known to be open.
  static int WriteOpenLog(char const* format, ...);
  static int WriteOpenCFLog(void const* object);
};
