#include "platform/posix/fat/fat_read.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>

#include "platform/posix/fat/fat.h"
#include "platform/posix/handles.h"

namespace platform::posix {

namespace {

// The drivers' numbers, as <linux/magic.h> and <linux/msdos_fs.h> give them.
constexpr unsigned long vfat_magic = 0x4D44;
constexpr unsigned long exfat_magic = 0x2011BAB0;
constexpr unsigned long get_attributes = 0x80047210;  // _IOR('r', 0x10, __u32)
constexpr unsigned long readdir_both = 0x82307201;  // _IOR('r', 1, struct __fat_dirent[2])
// Both drivers number the root folder 1, wherever the volume is mounted.
constexpr ino_t root_inode = 1;

// One entry of VFAT_IOCTL_READDIR_BOTH's pair, laid out as the kernel's struct
// __fat_dirent on a 64-bit system.
struct fat_dirent {
    long d_ino;
    off_t d_off;
    unsigned short d_reclen;  // the name's length; 0: no such name
    char d_name[256];
};
static_assert(sizeof(fat_dirent) == 280 && offsetof(fat_dirent, d_name) == 18);

std::string_view name_of(const fat_dirent& entry) {
    return {entry.d_name, entry.d_reclen < sizeof entry.d_name ? entry.d_reclen : sizeof entry.d_name};
}

// The errors with which an entry tells that the driver keeps no byte for it.
bool keeps_none(int error) {
    switch (error) {
        case ENOTTY: return true;  // another file system, or exFAT before 6.12
        case ELOOP: return true;  // a symbolic link beyond the volume (a bind mount's "..")
        default: return false;
    }
}

}  // namespace

std::optional<fat_volume> probe_fat(int dir, unsigned long fs_type, int& fault) {
    fat_volume volume;
    if (fs_type == vfat_magic)
        volume.driver = fat_driver::vfat;
    else if (fs_type == exfat_magic)
        volume.driver = fat_driver::exfat;
    else
        return std::nullopt;
    struct stat self{};
    if (::fstat(dir, &self) != 0) {
        fault = errno;
        return volume;
    }
    volume.root = self.st_ino == root_inode;
    return volume;
}

bool fat_lists(const fat_volume& volume, std::string_view name) {
    return !(volume.root && (name == "." || name == ".."));
}

fat_attributes read_fat_entry(const fat_volume* volume, int dir, const char* name, unsigned char dirent_type,
                              statx_support& statx, entry_status& status) {
    fat_attributes read;
    if (volume == nullptr) {
        status = read_entry_status(dir, name, dirent_type, statx);
        return read;
    }
    const descriptor opened(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!opened.valid()) {
        const int error = errno;
        status = read_entry_status(dir, name, dirent_type, statx);
        if (status.error == 0 && !keeps_none(error)) read.error = error;
        return read;
    }
    status = read_opened_status(opened.get(), dirent_type, statx);
    if (status.error != 0) return read;
    std::uint32_t byte = 0;
    if (::ioctl(opened.get(), get_attributes, &byte) == 0)
        read.byte = byte;
    else if (!keeps_none(errno))
        read.error = errno;
    return read;
}

bool next_fat_entry(int dir, std::string& name, std::string& short_name, int& fault) {
    fat_dirent both[2]{};
    const int n = ::ioctl(dir, readdir_both, both);
    if (n <= 0) {
        // The driver answers ENOENT for a folder removed meanwhile; glibc's readdir takes
        // getdents' same answer as the end, and so does this: what was removed is gone.
        fault = n < 0 && errno != ENOENT ? errno : 0;
        return false;
    }
    const fat_names names{name_of(both[0]), name_of(both[1])};
    name.assign(fat_listed_name(names));
    short_name.assign(fat_alternate_name(names));
    return true;
}

}  // namespace platform::posix
