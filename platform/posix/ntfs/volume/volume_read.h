// The records of an NTFS folder's own index, read from its volume: the block device
// or image file behind its mount (mounts.h says which), opened read-only where the
// user who runs the tool may open it. A volume that cannot be had, or whose index does
// not hold together, gives none: the listing then shows the driver's view.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/posix/handles.h"
#include "platform/posix/ntfs/volume/folder.h"

namespace platform::posix {

// The volume of a folder, opened, and the folder's file record there: its inode's
// number (ntfs-3g and ntfs3 both number inodes so; the record read must hold that
// number itself).
struct ntfs_folder_volume {
    descriptor volume;
    std::uint64_t record = 0;
};

// Opens the volume of the open folder `dir` into `out`, where the mount table names one
// the user may open and it begins with an NTFS boot sector; false otherwise, at the
// cost of no read of the folder.
bool open_folder_volume(int dir, ntfs_folder_volume& out);

// The records of the folder's index on its volume; none where the index does not
// hold together.
std::optional<ntfs_folder_records> read_folder_index(const ntfs_folder_volume& folder);

// The volume's $UpCase table, read from the volume; none where it cannot be read.
std::optional<ntfs_upcase_table> read_volume_upcase(const ntfs_folder_volume& folder);

}  // namespace platform::posix
