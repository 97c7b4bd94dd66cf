// The Win32 extended-length form of a folder path, and the search pattern built on it.
#pragma once

#include <string>

namespace zv {

// `\\?\` in front of a drive path, `\\?\UNC\` in place of a share's two leading
// backslashes, but only where that form names the folder as the path stands;
// every other path comes back unchanged.
std::wstring long_path(const std::wstring& path);

// The same form for a path the system reported, such as the executable's: its
// components are names as they stand, so one that ends in a dot ("tool.") keeps the
// prefix, which alone names that folder rather than "tool".
std::wstring exact_long_path(const std::wstring& path);

// The pattern that lists every entry of `folder` (never empty): its long form,
// then "*" after a trailing backslash or slash and "\*" otherwise.
std::wstring search_pattern(const std::wstring& folder);

}  // namespace zv
