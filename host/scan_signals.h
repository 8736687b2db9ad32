#pragma once

// The signals that end the scan command (SIGINT, SIGTERM, SIGHUP). The handlers only note the
// first signal and wake the thread that waits for it; a second signal ends the process at once,
// after removing the partial file named here. Everything else is done by that thread.

namespace scan_signals {

// Installs the handlers. False (errno set) when they cannot be installed.
bool Install();

// The first signal's number, 0 while none came.
int Received();

// Readable once a signal came.
int WakeDescriptor();

// Blocks the signals in the calling thread; threads it starts inherit the mask.
void BlockInThisThread();
// Takes them again in the calling thread.
void UnblockInThisThread();

// The file that a second signal removes before it ends the process: the page in progress. Null
// names none. The path is copied (at most 4095 characters).
void SetPartialFile(char const* path);

} // namespace scan_signals
