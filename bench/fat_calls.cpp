// Where the time of a listing on vfat or exFAT goes: lists a folder making one kind of
// call more per entry with each option, writing nothing (bench/vm_drivers.py times
// each beside find):
//   --stat         readdir, and statx of each entry by name (what find asks)
//   --open         and each entry opened and closed
//   --attributes   and FAT_IOCTL_GET_ATTRIBUTES on it (the tool's calls on exFAT)
//   --short-names  and VFAT_IOCTL_READDIR_BOTH, one entry a call, on a second
//                  descriptor of the folder (the tool's calls on vfat)
//   --both         VFAT_IOCTL_READDIR_BOTH as the listing itself (no readdir), each
//                  entry opened, its status read through that descriptor, the ioctl,
//                  closed: the fewest calls that give vfat's whole record
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr unsigned long get_attributes = 0x80047210;  // _IOR('r', 0x10, __u32)
constexpr unsigned long readdir_both = 0x82307201;  // _IOR('r', 1, struct __fat_dirent[2])
constexpr int statx_flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
constexpr unsigned statx_mask = STATX_BASIC_STATS | STATX_BTIME;

struct fat_dirent {
    long d_ino;
    off_t d_off;
    unsigned short d_reclen;
    char d_name[256];
};

enum class mode { stat, open, attributes, short_names, both };

bool mode_of(const char* option, mode& m) {
    const std::string o = option;
    if (o == "--stat")
        m = mode::stat;
    else if (o == "--open")
        m = mode::open;
    else if (o == "--attributes")
        m = mode::attributes;
    else if (o == "--short-names")
        m = mode::short_names;
    else if (o == "--both")
        m = mode::both;
    else
        return false;
    return true;
}

// Opens, asks for the attribute byte where `ask`, closes; the status through the
// descriptor where `status`.
unsigned long attributes_of(int dir, const char* name, bool ask, bool status) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    std::uint32_t byte = 0;
    if (status) {
        struct statx sx{};
        ::statx(fd, "", statx_flags | AT_EMPTY_PATH, statx_mask, &sx);
    }
    if (ask) ::ioctl(fd, get_attributes, &byte);
    ::close(fd);
    return byte;
}

int by_readdir_both(int dir) {
    unsigned long sum = 0;
    fat_dirent both[2]{};
    while (::ioctl(dir, readdir_both, both) > 0) {
        const char* name = both[1].d_reclen != 0 ? both[1].d_name : both[0].d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        sum += attributes_of(dir, name, true, true);
    }
    return sum == 0xFFFFFFFF ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    mode m{};
    if (argc != 3 || !mode_of(argv[2], m)) {
        std::fprintf(stderr, "usage: fat_calls <folder> --stat|--open|--attributes|--short-names|--both\n");
        return 2;
    }
    DIR* dir = ::opendir(argv[1]);
    if (dir == nullptr) return 1;
    const int fd = ::dirfd(dir);
    if (m == mode::both) return by_readdir_both(fd);
    const int second = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    unsigned long sum = 0;
    while (const dirent* e = ::readdir(dir)) {
        struct statx sx{};
        ::statx(fd, e->d_name, statx_flags, statx_mask, &sx);
        if (m == mode::stat) continue;
        sum += attributes_of(fd, e->d_name, m != mode::open, false);
        if (m == mode::short_names) {
            fat_dirent both[2]{};
            ::ioctl(second, readdir_both, both);
        }
    }
    ::closedir(dir);
    return sum == 0xFFFFFFFF ? 1 : 0;
}
