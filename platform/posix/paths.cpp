#include "platform/posix/paths.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "platform/posix/handles.h"
#include "platform/posix/utf8.h"

namespace platform::posix {

namespace {

constexpr std::wstring_view long_prefix = L"\\\\?\\";

int open_by_components(const std::string& path, int flags, mode_t mode) {
    descriptor dir;  // none: the current directory
    if (!path.empty() && path[0] == '/') {
        dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) return -1;
    }
    std::size_t start = 0;
    for (;;) {
        while (start < path.size() && path[start] == '/') ++start;
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::size_t next = end;
        while (next < path.size() && path[next] == '/') ++next;
        const bool last = next == path.size();
        const std::string component = end > start ? path.substr(start, end - start) : std::string(".");
        const int at = dir.valid() ? dir.get() : AT_FDCWD;
        const int fd = last ? ::openat(at, component.c_str(), flags, mode)
                            : ::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || last) return fd;
        dir.reset(fd);
        start = next;
    }
}

}  // namespace

std::string kernel_path(std::wstring_view path) {
    if (path.substr(0, long_prefix.size()) == long_prefix) path.remove_prefix(long_prefix.size());
    std::wstring units(path);
    for (wchar_t& c : units) {
        if (c == L'\\')
            c = L'/';
        else if (c == escaped_backslash)
            c = L'\\';
    }
    return utf16_to_utf8(units);
}

std::wstring windows_path(std::string_view kernel_form) {
    std::wstring path = utf8_to_utf16(kernel_form);
    for (wchar_t& c : path) {
        if (c == L'\\')
            c = escaped_backslash;
        else if (c == L'/')
            c = L'\\';
    }
    return path;
}

int open_path(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    return open_by_components(path, flags | O_CLOEXEC, mode);
}

}  // namespace platform::posix
