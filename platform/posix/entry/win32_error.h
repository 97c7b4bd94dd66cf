// The Win32 error that the Linux stand-in reports for an errno, the one mapping
// every listing shares: a pure function, so its table is tested without a file system.
#pragma once

#include "platform/platform.h"

namespace platform::posix {

// What GetLastError tells after a system call of a listing failed with `error`.
DWORD win32_error(int error);

}  // namespace platform::posix
