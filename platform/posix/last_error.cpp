#include "platform/platform.h"

namespace {
// Win32 keeps the last error per thread; so do we.
thread_local DWORD last_error = 0;
}  // namespace

extern "C" DWORD GetLastError(void) { return last_error; }
extern "C" void SetLastError(DWORD code) { last_error = code; }
