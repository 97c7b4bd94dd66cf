// The Linux listing behind FindFirstFileExW, with the window of entries read ahead
// chosen by the caller: FindFirstFileExW passes the process's own (window.h), tests
// pass both a window and none and compare.
#pragma once

#include "platform/platform.h"
#include "platform/posix/listing/window.h"

namespace platform::posix {

// FindFirstFileExW for `file_name`; no workers in `window` lists one entry at a time.
HANDLE find_first_file(const WCHAR* file_name, WIN32_FIND_DATAW* find_data, window_size window);

}  // namespace platform::posix
