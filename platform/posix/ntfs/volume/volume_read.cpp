#include "platform/posix/ntfs/volume/volume_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "platform/posix/ntfs/volume/mounts.h"
#include "platform/posix/ntfs/volume/structures/boot_sector.h"

namespace platform::posix {

namespace {

// The mount table stays far below this; a bound keeps a strange /proc from holding the run.
constexpr std::size_t largest_mount_table = 16u << 20;

bool read_whole(const char* path, std::string& out) {
    const descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return false;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (out.size() + static_cast<std::size_t>(n) > largest_mount_table) return false;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether `opened` is what the mount table said its path would be: the kernel's device
// by its number; a FUSE mount's source owned by the user or by root, as no one else
// may have put another file at that path since the mount.
bool is_the_volume(const struct stat& opened, const ntfs_volume_source& source, dev_t folder_device) {
    if (source.kernel_device) return S_ISBLK(opened.st_mode) && opened.st_rdev == folder_device;
    return (S_ISREG(opened.st_mode) || S_ISBLK(opened.st_mode)) && (opened.st_uid == ::getuid() || opened.st_uid == 0);
}

bool read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The volume's bytes, read through the descriptor `folder` holds.
ntfs_volume_reader reader_of(const ntfs_folder_volume& folder) {
    const int fd = folder.volume.get();
    return [fd](std::uint64_t offset, std::span<std::uint8_t> out) { return read_at(fd, offset, out); };
}

}  // namespace

bool open_folder_volume(int dir, ntfs_folder_volume& out) {
    struct stat folder{};
    std::string table;
    if (::fstat(dir, &folder) != 0 || !read_whole("/proc/self/mountinfo", table)) return false;
    const std::optional<ntfs_volume_source> source =
        choose_ntfs_volume(parse_mountinfo(table), major(folder.st_dev), minor(folder.st_dev), ::getuid());
    if (!source) return false;
    // Not blocking: a path that has become a FIFO since the mount is refused below, not waited on.
    out.volume.reset(::open(source->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    out.record = folder.st_ino;
    struct stat opened{};
    std::uint8_t sector[512];
    if (!out.volume.valid() || ::fstat(out.volume.get(), &opened) != 0 ||
        !is_the_volume(opened, *source, folder.st_dev) || !read_at(out.volume.get(), 0, sector) ||
        !decode_ntfs_boot_sector(sector)) {
        out.volume.reset();
        return false;
    }
    return true;
}

std::optional<ntfs_folder_records> read_folder_index(const ntfs_folder_volume& folder) {
    ntfs_folder_records records;
    if (read_ntfs_folder(reader_of(folder), folder.record, {}, records) != ntfs_volume_fault::none) return std::nullopt;
    return records;
}

std::optional<ntfs_upcase_table> read_volume_upcase(const ntfs_folder_volume& folder) {
    std::optional<ntfs_upcase_table> table;
    if (read_ntfs_upcase(reader_of(folder), table) != ntfs_volume_fault::none) return std::nullopt;
    return table;
}

}  // namespace platform::posix
