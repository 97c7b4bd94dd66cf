// ntfs-3g's attributes of a listing's entries, or ntfs3's word (ntfs.h says what they
// hold): a probe per listing, so other file systems pay nothing per entry, then raw
// reads per entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/entry/xattr.h"
#include "platform/posix/ntfs/driver/ntfs.h"

namespace platform::posix {

// NTFS keeps the volume's root folder in file record 5, and both drivers report a
// record's number as the inode.
inline constexpr std::uint64_t ntfs_root_record = 5;

// A listing on a volume that answers ntfs-3g's attributes.
struct ntfs_volume {
    // Where the entries' attributes are read: through a descriptor of the folder.
    directory_xattrs entries;
    // The listed folder is the volume's root, where Windows lists neither "." nor "..".
    bool root = false;
    // Mounted with the kernel's ntfs3, not with ntfs-3g.
    bool ntfs3 = false;
};

// Whether the open directory `dir`, opened by `path`, whose file system statfs numbers
// `fs_type`, lies on such a volume, and, on one, whether it is the volume's root. The
// number tells ntfs3; a FUSE file system is ntfs-3g's where the folder answers its
// attribute word (one fgetxattr); no other file system makes a call. A read that
// fails without telling (an I/O error) leaves its errno in `fault`: the listing cannot
// show what the volume would keep.
std::optional<ntfs_volume> probe_ntfs(int dir, const std::string& path, unsigned long fs_type, int& fault);

// Whether the listing shows the entry `name` (as readdir spells it): all but "." and
// ".." at the volume's root.
bool ntfs_lists(const ntfs_volume& volume, std::string_view name);

// Reads the attributes of the entry `name` of the open directory `dir`; the reparse data only for a reparse point;
// on ntfs3 the word alone (the others answer ENODATA there).
ntfs_attributes read_ntfs_attributes(const ntfs_volume& volume, int dir, const char* name);

}  // namespace platform::posix
