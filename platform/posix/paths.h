// Windows-form paths from the core, mapped to what the Linux kernel takes.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace platform::posix {

// A backslash inside a Linux name, which the Windows form cannot hold as itself (there
// it separates): a code unit that no conversion of bytes yields (utf8.h escapes only
// bytes 0x80 and up), so the core takes it for no separator.
inline constexpr wchar_t escaped_backslash = 0xDC5C;

// Undoes the extended-length prefix ("\\?\" goes), turns every backslash into a slash
// and every escaped backslash into a backslash, and converts to the file system's
// bytes. A share's path ("\\server\share", "\\?\UNC\...") never comes here: the
// listing lists those on the share, and "//srv/music" is the share.
std::string kernel_path(std::wstring_view windows_form);

// A path the system reports (the executable's), in Windows form: every slash a
// backslash, a backslash inside a name `escaped_backslash`, so kernel_path gives
// back the same bytes.
std::wstring windows_path(std::string_view kernel_form);

// open(2), also for a path longer than PATH_MAX: then it is walked component by
// component with openat, as the extended-length form reaches long paths on Windows.
int open_path(const std::string& path, int flags, mode_t mode = 0);

}  // namespace platform::posix
