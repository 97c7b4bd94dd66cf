#include "platform/posix/entry/xattr.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>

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
    xattr_args args{
        reinterpret_cast<std::uintptr_t>(buffer),
        static_cast<std::uint32_t>(std::min<std::size_t>(capacity, std::numeric_limits<std::uint32_t>::max())), 0};
    return ::syscall(SYS_getxattrat, dir, name, flags, attribute, &args, sizeof args);
#else
    (void)dir, (void)name, (void)flags, (void)attribute, (void)buffer, (void)capacity;
    errno = ENOSYS;
    return -1;
#endif
}

// The errors with which getxattrat or listxattrat may be refused rather than answered:
// no such call, or a filter that refuses calls it does not know with EPERM (older
// container runtimes). EPERM is also an entry's own answer: only where the folder
// itself meets it too is it the call's.
bool refuses_xattrat(int error) { return error == ENOSYS || error == EPERM; }

// Whether the same question about the folder itself meets the same refusal, where the
// older call answers it otherwise: the call is refused, not the attribute. ntfs-3g
// refuses the volume root's own short name with EPERM by either call, and a listing of
// the root then still reads through the folder.
bool folder_refuses_getxattrat(int dir, const char* attribute, int error) {
    char value[1];
    if (read_by_descriptor(dir, "", AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH, attribute, value, 0) >= 0 || errno != error)
        return false;
    return ::fgetxattr(dir, attribute, value, 0) >= 0 || errno != error;
}

ssize_t list_by_descriptor(int dir, const char* name, int flags, char* list, std::size_t capacity) {
#ifdef SYS_listxattrat
    return ::syscall(SYS_listxattrat, dir, name, flags, list, capacity);
#else
    (void)dir, (void)name, (void)flags, (void)list, (void)capacity;
    errno = ENOSYS;
    return -1;
#endif
}

bool folder_refuses_listxattrat(int dir, int error) {
    if (list_by_descriptor(dir, "", AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH, nullptr, 0) >= 0 || errno != error)
        return false;
    return ::flistxattr(dir, nullptr, 0) >= 0 || errno != error;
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

directory_xattrs::directory_xattrs(std::string path) : prefix_(std::move(path)) {
    if (prefix_.empty() || prefix_.back() != '/') prefix_ += '/';
}

directory_xattrs::directory_xattrs(directory_xattrs&& other) noexcept : prefix_(std::move(other.prefix_)) {
    get_by_descriptor_.works.store(other.get_by_descriptor_.works.load());
    list_by_descriptor_.works.store(other.list_by_descriptor_.works.load());
}

directory_xattrs& directory_xattrs::operator=(directory_xattrs&& other) noexcept {
    prefix_ = std::move(other.prefix_);
    get_by_descriptor_.works.store(other.get_by_descriptor_.works.load());
    list_by_descriptor_.works.store(other.list_by_descriptor_.works.load());
    return *this;
}

ssize_t directory_xattrs::read(int dir, const char* name, const char* attribute, void* buffer, std::size_t capacity,
                               int& error) const {
    const ssize_t n = get_by_descriptor_.ask(
        [&] { return read_by_descriptor(dir, name, AT_SYMLINK_NOFOLLOW, attribute, buffer, capacity); },
        refuses_xattrat, [&](int refusal) { return folder_refuses_getxattrat(dir, attribute, refusal); },
        newer_call::lone_refusal::stands,
        [&] { return ::lgetxattr((prefix_ + name).c_str(), attribute, buffer, capacity); });
    if (n < 0) error = errno;
    return n;
}

int directory_xattrs::has(int dir, const char* name, const char* attribute, int& error) const {
    const std::string path = prefix_ + name;
    // The names' list by the same rule as a value: listxattrat while it works.
    const auto list = [&](char* names, std::size_t capacity) {
        return list_by_descriptor_.ask(
            [&] { return list_by_descriptor(dir, name, AT_SYMLINK_NOFOLLOW, names, capacity); }, refuses_xattrat,
            [&](int refusal) { return folder_refuses_listxattrat(dir, refusal); }, newer_call::lone_refusal::stands,
            [&] { return ::llistxattr(path.c_str(), names, capacity); });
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
