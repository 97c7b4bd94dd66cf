#include "platform/posix/entry/xattr.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/syscall.h>
#include <string_view>
#include <sys/xattr.h>
#include <unistd.h>

// The call's number is the same on every architecture that numbers its new calls
// from the common table; this C library's headers predate it.
#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__) || defined(__riscv))
#define SYS_getxattrat 464
#endif
#if !defined(SYS_listxattrat) && (defined(__x86_64__) || defined(__aarch64__) || defined(__riscv))
#define SYS_listxattrat 465
#endif

namespace platform::posix {

namespace {

#ifdef SYS_getxattrat
// getxattrat's argument block (the kernel's struct xattr_args, first version).
struct alignas(8) xattr_args {
    std::uint64_t value;  // the buffer's address
    std::uint32_t size;
    std::uint32_t flags;  // 0: none are defined for reading
};
#endif

ssize_t read_by_descriptor(int dir, const char* name, int flags, const char* attribute, void* buffer,
                           std::size_t capacity) {
#ifdef SYS_getxattrat
    xattr_args args{reinterpret_cast<std::uintptr_t>(buffer),
                    static_cast<std::uint32_t>(std::min<std::size_t>(capacity, std::numeric_limits<std::uint32_t>::max())),
                    0};
    return ::syscall(SYS_getxattrat, dir, name, flags, attribute, &args, sizeof args);
#else
    (void)dir, (void)name, (void)flags, (void)attribute, (void)buffer, (void)capacity;
    errno = ENOSYS;
    return -1;
#endif
}

// Whether getxattrat is refused to the process rather than for one entry: no such
// call (ENOSYS), or a filter that refuses calls it does not know with EPERM (older
// container runtimes) and so refuses the same question about the folder itself.
bool refuses_getxattrat(int dir, const char* attribute, int error) {
    if (error == ENOSYS) return true;
    if (error != EPERM) return false;
    char value[1];
    return read_by_descriptor(dir, "", AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH, attribute, value, 0) < 0 &&
           errno == error;
}

ssize_t list_by_descriptor(int dir, const char* name, char* list, std::size_t capacity) {
#ifdef SYS_listxattrat
    return ::syscall(SYS_listxattrat, dir, name, AT_SYMLINK_NOFOLLOW, list, capacity);
#else
    (void)dir, (void)name, (void)list, (void)capacity;
    errno = ENOSYS;
    return -1;
#endif
}

// Whether the NUL-separated names of `list` hold `attribute`.
bool names_hold(std::string_view list, std::string_view attribute) {
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\0', at);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(at, end - at) == attribute) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

directory_xattrs::directory_xattrs(int dir, std::string path)
    : dir_(dir), prefix_(std::move(path)) {
    if (prefix_.empty() || prefix_.back() != '/') prefix_ += '/';
}

directory_xattrs::directory_xattrs(directory_xattrs&& other) noexcept
    : dir_(other.dir_), prefix_(std::move(other.prefix_)), by_descriptor_(other.by_descriptor_.load()) {}

directory_xattrs& directory_xattrs::operator=(directory_xattrs&& other) noexcept {
    dir_ = other.dir_;
    prefix_ = std::move(other.prefix_);
    by_descriptor_.store(other.by_descriptor_.load());
    return *this;
}

ssize_t directory_xattrs::read(const char* name, const char* attribute, void* buffer, std::size_t capacity,
                               int& error) const {
    if (by_descriptor_.load(std::memory_order_relaxed)) {
        const ssize_t n = read_by_descriptor(dir_, name, AT_SYMLINK_NOFOLLOW, attribute, buffer, capacity);
        if (n >= 0) return n;
        const int failed = errno;
        if (!refuses_getxattrat(dir_, attribute, failed)) {
            error = failed;
            return -1;
        }
        by_descriptor_.store(false, std::memory_order_relaxed);
    }
    const ssize_t n = ::lgetxattr((prefix_ + name).c_str(), attribute, buffer, capacity);
    if (n < 0) error = errno;
    return n;
}

int directory_xattrs::has(const char* name, const char* attribute, int& error) const {
    const std::string path = prefix_ + name;
    const bool by_descriptor = by_descriptor_.load(std::memory_order_relaxed);
    const auto list = [&](char* names, std::size_t capacity) {
        if (by_descriptor) {
            const ssize_t n = list_by_descriptor(dir_, name, names, capacity);
            if (n >= 0 || errno != ENOSYS) return n;
        }
        return ::llistxattr(path.c_str(), names, capacity);
    };
    // The list may grow between asking its size and reading it: ask again.
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) break;
        std::string names(static_cast<std::size_t>(size), '\0');
        const ssize_t n = list(names.data(), names.size());
        if (n >= 0) return names_hold(std::string_view(names.data(), static_cast<std::size_t>(n)), attribute) ? 1 : 0;
        if (errno != ERANGE) break;
    }
    error = errno;
    return -1;
}

}  // namespace platform::posix
