// The records of an NTFS folder's own index, read from its volume: the block device
// or image file behind its mount (mounts.h says which), opened read-only where the
// user who runs the tool may open it. A volume that cannot be had, or whose index does
// not hold together, gives none: the listing then shows the driver's view.
#pragma once

#include <optional>

#include "platform/posix/ntfs_index/folder.h"

namespace platform::posix {

// The records of the index of the open folder `dir`, whose file record is its inode's
// number (ntfs-3g and ntfs3 both number inodes so; the record read must hold that
// number itself).
std::optional<ntfs_folder_records> read_folder_index(int dir);

}  // namespace platform::posix
