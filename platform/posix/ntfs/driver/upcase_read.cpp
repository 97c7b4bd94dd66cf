#include "platform/posix/ntfs/driver/upcase_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/posix/handles.h"
#include "platform/posix/ntfs/driver/ntfs_read.h"

namespace platform::posix {

namespace {

// $UpCase's file record, which both drivers give as its inode, and its size (a unit
// for each of the 65536).
constexpr ino_t upcase_record = 10;
constexpr off_t upcase_size = 2 * 65536;
// A path on Windows holds at most 32,767 units, so no folder lies deeper than this.
constexpr int deepest = 16384;

}  // namespace

std::vector<std::uint8_t> read_upcase_through_driver(int dir) {
    struct stat at{};
    if (::fstat(dir, &at) != 0) return {};
    const dev_t volume = at.st_dev;
    descriptor up;  // the folder above the last one, once climbed
    for (int level = 0; at.st_ino != ntfs_root_record; ++level) {
        if (level == deepest) return {};
        const ino_t below = at.st_ino;
        descriptor parent(::openat(up.valid() ? up.get() : dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Above a mount's root ".." is another file system's folder; at the system's own root, itself.
        if (!parent.valid() || ::fstat(parent.get(), &at) != 0 || at.st_dev != volume || at.st_ino == below) return {};
        up.reset(parent.release());
    }
    // Not blocking: a FIFO put there is refused below, not waited on.
    const descriptor file(
        ::openat(up.valid() ? up.get() : dir, "$UpCase", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat table{};
    if (!file.valid() || ::fstat(file.get(), &table) != 0 || !S_ISREG(table.st_mode) || table.st_dev != volume ||
        table.st_ino != upcase_record || table.st_size != upcase_size)
        return {};
    std::vector<std::uint8_t> bytes(upcase_size);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pread(file.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace platform::posix
