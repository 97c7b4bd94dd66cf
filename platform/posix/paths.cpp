#include "platform/posix/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/utf8.h"

namespace platform::posix {

namespace {

constexpr std::wstring_view network_long_prefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view long_prefix = L"\\\\?\\";

// Keeps errno across the close of a descriptor that is given up.
void close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

int open_by_components(const std::string& path, int flags, mode_t mode) {
    int dir = AT_FDCWD;
    if (!path.empty() && path[0] == '/') {
        dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return -1;
    }
    std::size_t start = 0;
    for (;;) {
        while (start < path.size() && path[start] == '/') ++start;
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::size_t next = end;
        while (next < path.size() && path[next] == '/') ++next;
        const bool last = next == path.size();
        const std::string component =
            end > start ? path.substr(start, end - start) : std::string(".");
        const int fd = last ? ::openat(dir, component.c_str(), flags, mode)
                            : ::openat(dir, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir != AT_FDCWD) close_keeping_errno(dir);
        if (fd < 0 || last) return fd;
        dir = fd;
        start = next;
    }
}

}  // namespace

std::string kernel_path(std::wstring_view path) {
    std::string mapped;
    if (path.substr(0, network_long_prefix.size()) == network_long_prefix) {
        path.remove_prefix(network_long_prefix.size());
        mapped = "//";
    } else if (path.substr(0, long_prefix.size()) == long_prefix) {
        path.remove_prefix(long_prefix.size());
    }
    std::wstring units(path);
    for (wchar_t& c : units) {
        if (c == L'\\')
            c = L'/';
        else if (c == escaped_backslash)
            c = L'\\';
    }
    return mapped + utf16_to_utf8(units);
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
