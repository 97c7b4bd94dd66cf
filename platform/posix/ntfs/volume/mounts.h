// Which volume holds a folder on an NTFS mount, from the mount table the kernel
// gives (/proc/self/mountinfo): a block device the kernel numbers as the folder's
// device (ntfs3; ntfs-3g on a block or loop device, "fuseblk"), or the image file
// that ntfs-3g mounted ("fuse"), where the mount is the user's own. Never a path that
// another user's mount merely names: such a path is that user's word, not the
// kernel's. Pure: the table is given as text.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// The fields of one line of the mount table that the choice needs, unescaped.
struct mount_line {
    unsigned major = 0, minor = 0;  // the device the mount's files report
    std::string type;  // "ntfs3", "fuseblk", "fuse", "fuse.ntfs-3g", ...
    std::string source;
    std::string super_options;  // "rw,user_id=1000,group_id=1000,..."
};

// The lines of mountinfo text; a line that does not have the fields is left out.
std::vector<mount_line> parse_mountinfo(std::string_view text);

// Where to read an NTFS folder's volume from, and what the opened file must be.
struct ntfs_volume_source {
    std::string path;
    // A block device whose number is the folder's device: the kernel's own mount of it.
    // Otherwise a FUSE mount's source, the user's own: a regular file or a block device.
    bool kernel_device = false;
};

// The volume of a folder whose device is `major`:`minor`, for the user `uid`, from the
// mount table `lines`; none where the mount is of no kind that names its volume so, or
// is another user's FUSE mount.
std::optional<ntfs_volume_source> choose_ntfs_volume(const std::vector<mount_line>& lines, unsigned major,
                                                     unsigned minor, uid_t uid);

}  // namespace platform::posix
