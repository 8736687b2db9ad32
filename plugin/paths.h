// Every file-system location the plug-in uses. The resource folder of the device-detail lists and
// the temporary folder are build settings; tests that link the plug-in's code statically point
// them elsewhere through the setters below, which the bundle does not export.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

namespace Paths {

// The log, under the user's home folder ("~" stands for HOME).
extern char const* const kLogFile;
// The names of the two spool files inside the session's private folder.
extern char const* const kSpoolSourceFile;
extern char const* const kSpoolDestFile;

// The folder that holds one "<model name>.plist" per device model.
char const* DeviceDetailFolder();
// The folder in which private spool folders are made.
char const* TemporaryFolder();

// True when the name can be a list's file name: not empty, no '/', neither "." nor "..".
bool IsPlainModelName(char const* modelName);

// A file URL (+1) of the model's device-detail list, or null when the name is not plain.
CFURLRef CreateDeviceDetailListURL(char const* modelName);

// Test-only: replace a folder for the rest of the process; null restores the build setting.
// The text is copied.
void SetDeviceDetailFolderForTesting(char const* folder);
void SetTemporaryFolderForTesting(char const* folder);

} // namespace Paths
