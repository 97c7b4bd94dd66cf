// Windows-form paths from the core, mapped to what the Linux kernel takes.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::posix {

// Undoes the extended-length prefix ("\\?\UNC\" becomes "\\", "\\?\" goes), turns
// every backslash into a slash, and converts to the file system's bytes.
std::string kernel_path(std::wstring_view windows_form);

// open(2), also for a path longer than PATH_MAX: then it is walked component by
// component with openat, as the extended-length form reaches long paths on Windows.
int open_path(const std::string& path, int flags, mode_t mode = 0);

}  // namespace platform::posix
