// The volume's $UpCase table through the driver that mounted it: ntfs-3g and ntfs3
// list neither it nor the other system files at the volume's root, but both answer a
// lookup of it there by name, to anyone who may search the root, with its inode
// numbered by its file record (10) as they number every file.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::posix {

// The bytes of $UpCase on the volume of the open folder `dir`, found at the volume's
// root (the folder itself, or the first folder above it whose inode is record 5, on
// the same device); empty where there is no such root above the folder (a subfolder
// bind-mounted elsewhere) or no such file there of the table's size.
std::vector<std::uint8_t> read_upcase_through_driver(int dir);

}  // namespace platform::posix
