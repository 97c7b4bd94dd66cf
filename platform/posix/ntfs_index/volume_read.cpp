#include "platform/posix/ntfs_index/volume_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "platform/posix/handles.h"
#include "platform/posix/ntfs_index/mounts.h"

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

// Whether `opened` is what the mount table said its path would be.
bool is_the_volume(const struct stat& opened, const ntfs_volume_source& source, dev_t folder_device) {
    if (source.kernel_device) return S_ISBLK(opened.st_mode) && opened.st_rdev == folder_device;
    return S_ISREG(opened.st_mode) || S_ISBLK(opened.st_mode);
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

}  // namespace

std::optional<ntfs_folder_records> read_folder_index(int dir) {
    struct stat folder {};
    std::string table;
    if (::fstat(dir, &folder) != 0 || !read_whole("/proc/self/mountinfo", table)) return std::nullopt;
    const std::optional<ntfs_volume_source> source =
        choose_ntfs_volume(parse_mountinfo(table), major(folder.st_dev), minor(folder.st_dev), ::getuid());
    if (!source) return std::nullopt;
    // Not blocking: a path that has become a FIFO since the mount is refused below, not waited on.
    const descriptor volume(::open(source->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat opened {};
    if (!volume.valid() || ::fstat(volume.get(), &opened) != 0 || !is_the_volume(opened, *source, folder.st_dev))
        return std::nullopt;
    const int fd = volume.get();
    ntfs_folder_records records;
    const ntfs_volume_reader read = [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
        return read_at(fd, offset, out);
    };
    if (read_ntfs_folder(read, folder.st_ino, {}, records) != ntfs_volume_fault::none) return std::nullopt;
    return records;
}

}  // namespace platform::posix
