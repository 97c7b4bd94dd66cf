#include "zv/path/long_path.h"

#include <cwctype>

#include "zv/path/separator.h"

namespace zv {

namespace {

constexpr wchar_t drive_prefix[] = L"\\\\?\\";
constexpr wchar_t network_prefix[] = L"\\\\?\\UNC\\";

// Windows does not normalise a path behind the extended-length prefix: it turns
// no "/" into "\", resolves no "." or "..", keeps an empty component, and keeps
// the trailing dot that the ordinary route drops from a component ("d." names "d"
// there, as in dir). Such a path must take the ordinary route, which does all that.
// A trailing blank needs nothing: the wildcard follows the folder, and Windows
// trims blanks only at a path's very end. A path the system reported names its
// folders exactly, so there "d." is the name "d." and keeps the prefix.
bool names_folder_as_it_stands(const std::wstring& path, std::size_t components_from, bool exact) {
    if (path.find(L'/') != std::wstring::npos) return false;
    std::size_t start = components_from;
    for (;;) {
        std::size_t end = path.find(L'\\', start);
        const bool last = end == std::wstring::npos;
        if (last) end = path.size();
        if (end == start && !last) return false;
        const std::size_t length = end - start;
        const bool dot_or_dot_dot = (length == 1 || length == 2) && path.compare(start, length, L"..", length) == 0;
        if (dot_or_dot_dot || (!exact && length > 0 && path[end - 1] == L'.')) return false;  // "d.", "..."
        if (last) return true;
        start = end + 1;
    }
}

std::wstring long_form(const std::wstring& path, bool exact) {
    const std::size_t n = path.size();
    if (n >= 4 && path.compare(0, 4, drive_prefix) == 0) return path;
    if (n >= 3 && std::iswalpha(static_cast<std::wint_t>(path[0])) && path[1] == L':' && path[2] == L'\\')
        return names_folder_as_it_stands(path, 3, exact) ? drive_prefix + path : path;
    if (n >= 3 && path[0] == L'\\' && path[1] == L'\\')
        return names_folder_as_it_stands(path, 2, exact) ? network_prefix + path.substr(2) : path;
    return path;
}

}  // namespace

std::wstring long_path(const std::wstring& path) { return long_form(path, false); }

std::wstring exact_long_path(const std::wstring& path) { return long_form(path, true); }

std::wstring search_pattern(const std::wstring& folder) {
    const bool ends_in_separator = !folder.empty() && is_separator(folder.back());
    return long_path(folder) + (ends_in_separator ? L"*" : L"\\*");
}

}  // namespace zv
