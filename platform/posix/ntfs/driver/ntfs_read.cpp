#include "platform/posix/ntfs/driver/ntfs_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <cerrno>

namespace platform::posix {

namespace {

// <linux/magic.h> has no name for either: ntfs3's superblock says "ntfs", FUSE's "FUse".
constexpr unsigned long ntfs3_magic = 0x7366746E;
constexpr unsigned long fuse_magic = 0x65735546;

// One extended attribute of the entry `name`, not following a final link, into a
// buffer of `capacity` bytes; absent where the read failed, with its errno in
// `error` (ERANGE where the value is larger than the buffer).
std::optional<std::string> read_xattr(const directory_xattrs& entries, int dir, const char* name, const char* attribute,
                                      char* buffer, std::size_t capacity, int& error) {
    const ssize_t n = entries.read(dir, name, attribute, buffer, capacity, error);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The errors with which a file system other than ntfs-3g's answers the probe.
bool tells_not_ntfs(int error) {
    switch (error) {
        case ENODATA: return true;  // no such attribute here
        case EOPNOTSUPP: return true;  // no extended attributes, or not this namespace
        case ERANGE: return true;  // a value of another size: not ntfs-3g's word
        case EPERM:
        case EACCES: return true;  // the namespace is refused, as for an unprivileged reader
        default: return false;
    }
}

// A mount's root need not be the volume's: a subfolder bind-mounted elsewhere keeps
// its "." and "..".
bool is_volume_root(int dir) {
    struct stat self{};
    return ::fstat(dir, &self) == 0 && self.st_ino == ntfs_root_record;
}

}  // namespace

std::optional<ntfs_volume> probe_ntfs(int dir, const std::string& path, unsigned long fs_type, int& fault) {
    if (fs_type == ntfs3_magic) {
        ntfs_volume volume{directory_xattrs(path), is_volume_root(dir)};
        volume.ntfs3 = true;
        return volume;
    }
    if (fs_type != fuse_magic) return std::nullopt;
    unsigned char word[ntfs_attribute_word_size];
    const ssize_t size = ::fgetxattr(dir, "system.ntfs_attrib", word, sizeof word);
    if (size < 0 && !tells_not_ntfs(errno)) fault = errno;
    if (size != sizeof word) return std::nullopt;
    return ntfs_volume{directory_xattrs(path), is_volume_root(dir)};
}

bool ntfs_lists(const ntfs_volume& volume, std::string_view name) {
    return !(volume.root && (name == "." || name == ".."));
}

ntfs_attributes read_ntfs_attributes(const ntfs_volume& volume, int dir, const char* name) {
    const directory_xattrs& entries = volume.entries;
    ntfs_attributes raw;
    char word[ntfs_attribute_word_size];
    raw.attributes = read_xattr(entries, dir, name, "system.ntfs_attrib", word, sizeof word, raw.attributes_error);
    if (volume.ntfs3) {
        raw.standard_information = true;
        return raw;
    }
    char short_name[64];
    raw.short_name =
        read_xattr(entries, dir, name, "system.ntfs_dos_name", short_name, sizeof short_name, raw.short_name_error);
    char times[32];
    raw.times = read_xattr(entries, dir, name, "system.ntfs_times", times, sizeof times, raw.times_error);
    const std::optional<DWORD> attributes = ntfs_attribute_word(raw);
    if (attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        char reparse_data[16 * 1024];  // the largest reparse buffer there is
        raw.reparse_data = read_xattr(entries, dir, name, "system.ntfs_reparse_data", reparse_data, sizeof reparse_data,
                                      raw.reparse_data_error);
    }
    return raw;
}

}  // namespace platform::posix
