#include "zv/path/module_dir.h"

#include <algorithm>

#include "platform/platform.h"

namespace zv {

namespace {

// The longest path the platform knows, in code units.
constexpr DWORD longest_path = 32767;

// Without a directory of the executable the log goes to the current one: still written.
std::wstring current_dir_form() { return {L'.', path_separator}; }

// A full buffer means the path did not fit: ask again with more room, so an
// executable deep in the tree still gets its log beside it.
std::wstring module_file_name() {
    DWORD size = MAX_PATH;
    for (;;) {
        std::wstring buffer(size + 1, L'\0');
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (n < size || size >= longest_path) {
            buffer.resize(std::min(n, size));
            return buffer;
        }
        size = std::min<DWORD>(size * 2, longest_path);
    }
}

}  // namespace

std::wstring module_dir() {
    std::wstring path = module_file_name();
    if (path.empty()) return current_dir_form();
    const std::size_t last = path.rfind(path_separator);
    if (last == std::wstring::npos) return current_dir_form();
    path.resize(last);
    if (path.empty()) return path;
    if (!is_separator(path.back())) path += path_separator;
    return path;
}

std::wstring module_dir_path(const std::wstring& name) { return module_dir() + name; }

}  // namespace zv
