#include "platform/posix/entry/entry_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <cerrno>

namespace platform::posix {

namespace {

// The errors with which statx is refused, rather than the entry's status unread.
bool refuses_statx(int error) {
    switch (error) {
        case ENOSYS: return true;  // a kernel before 4.11, or a libc or sandbox without the call
        case EPERM: return true;  // a seccomp filter; a FUSE file system that refuses one file
        case EINVAL: return true;  // an emulation layer that rejects a flag or mask bit it does not know
        case EOPNOTSUPP: return true;  // a network or cluster file system that does not implement it
        default: return false;
    }
}

constexpr int statx_flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
constexpr unsigned statx_mask = STATX_BASIC_STATS | STATX_BTIME;

// Whether a refusal of statx for an entry of `dir` is one for every call: the same
// question about the folder itself meets the same refusal.
bool refused_for_the_folder_too(int dir, int error) {
    struct statx sx{};
    return ::statx(dir, "", statx_flags | AT_EMPTY_PATH, statx_mask, &sx) != 0 && errno == error;
}

// `itself`: AT_EMPTY_PATH, where `dir` is the entry's own descriptor and `name` empty;
// otherwise 0, so that an empty name readdir gives is no entry, not the folder.
bool read_with_statx(int dir, const char* name, int itself, entry_status& out) {
    struct statx sx{};
    if (::statx(dir, name, statx_flags | itself, statx_mask, &sx) != 0) return false;
    out.mode = sx.stx_mode;
    out.size = sx.stx_size;
    out.blocks = sx.stx_blocks;
    out.attributes = sx.stx_attributes & sx.stx_attributes_mask;
    out.has_birth = (sx.stx_mask & STATX_BTIME) != 0;
    out.birth = sx.stx_btime;
    out.access = sx.stx_atime;
    out.write = sx.stx_mtime;
    return true;
}

bool read_with_fstatat(int dir, const char* name, int itself, entry_status& out) {
    struct stat st{};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW | itself) != 0) return false;
    out.mode = st.st_mode;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.blocks = static_cast<std::uint64_t>(st.st_blocks);
    out.access = {st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec), 0};
    out.write = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 0};
    return true;
}

// statx first; fstatat, which has no birth time and no attribute bits, for an entry
// whose statx is refused, and for every later entry once statx is refused to the
// process: one entry refused alone leaves every other record whole.
bool read_status(int dir, const char* name, int itself, statx_support& statx, entry_status& out) {
    const auto answer = [](bool read) -> ssize_t { return read ? 0 : -1; };
    return statx.ask([&] { return answer(read_with_statx(dir, name, itself, out)); }, refuses_statx,
                     [&](int error) { return refused_for_the_folder_too(dir, error); },
                     newer_call::lone_refusal::older_answers,
                     [&] { return answer(read_with_fstatat(dir, name, itself, out)); }) == 0;
}

bool target_is_directory(int dir, const char* name, int itself) {
    struct stat target{};
    return ::fstatat(dir, name, &target, itself) == 0 && S_ISDIR(target.st_mode);
}

entry_status status_of(int dir, const char* name, int itself, unsigned char dirent_type, statx_support& statx) {
    entry_status status;
    if (!read_status(dir, name, itself, statx, status)) {
        const int error = errno;
        status = entry_status{};
        status.error = error;
    }
    const bool link = status.error == 0 ? S_ISLNK(status.mode) : dirent_type == DT_LNK;
    if (link) status.link_to_directory = target_is_directory(dir, name, itself);
    return status;
}

}  // namespace

entry_status read_entry_status(int dir, const char* name, unsigned char dirent_type, statx_support& statx) {
    return status_of(dir, name, 0, dirent_type, statx);
}

entry_status read_opened_status(int entry, unsigned char dirent_type, statx_support& statx) {
    return status_of(entry, "", AT_EMPTY_PATH, dirent_type, statx);
}

unsigned long file_system_type(int dir, int& fault) {
    struct statfs fs{};
    if (::fstatfs(dir, &fs) != 0) {
        fault = errno;
        return 0;
    }
    // f_type is a signed word on some ABIs: the magic numbers are 32-bit.
    return static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFF;
}

}  // namespace platform::posix
