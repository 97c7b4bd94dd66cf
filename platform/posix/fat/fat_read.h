// What the kernel's vfat and exfat drivers give of Windows' record: the listing's
// statfs tells such a volume (other file systems make no further call), then per
// entry the attribute byte (FAT_IOCTL_GET_ATTRIBUTES on the entry opened for it), and
// on vfat the names with their 8.3 names (VFAT_IOCTL_READDIR_BOTH), in place of readdir.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/entry/entry_status.h"

namespace platform::posix {

enum class fat_driver { vfat, exfat };

// A listing on a FAT or exFAT volume.
struct fat_volume {
    fat_driver driver = fat_driver::vfat;
    // The listed folder is the volume's root, where Windows lists neither "." nor "..".
    bool root = false;
};

// Whether the open directory `dir`, whose file system statfs numbers `fs_type`, lies on
// such a volume, and whether it is its root (wherever that is mounted: a bind-mounted
// subfolder is not). A status that cannot be read leaves its errno in `fault`.
std::optional<fat_volume> probe_fat(int dir, unsigned long fs_type, int& fault);

// Whether the listing shows the entry `name`: all but "." and ".." at the root.
bool fat_lists(const fat_volume& volume, std::string_view name);

// What the read of one entry's attribute byte gave.
struct fat_attributes {
    std::optional<std::uint32_t> byte;  // absent where the driver keeps none or the read failed
    int error = 0;  // the errno of a read that failed: the record is not whole
};

// The status of the entry `name` of the open directory `dir` (its kind from readdir,
// `dirent_type`) into `status` and, on `volume`, its attribute byte, read through one
// descriptor opened for both: one lookup of the name, not one for each. With no
// volume (null) only the status is read, by name; where the entry cannot be opened
// its status is read by name, and the byte not at all. An entry on another file system
// (".." of a bind-mounted folder) and exFAT before 6.12 answer ENOTTY: no byte, no
// fault. An entry whose status is unreadable is no more readable here.
fat_attributes read_fat_entry(const fat_volume* volume, int dir, const char* name, unsigned char dirent_type,
                              statx_support& statx, entry_status& status);

// The next entry of the vfat folder open at `dir`, from the descriptor's position,
// which it moves, as VFAT_IOCTL_READDIR_BOTH tells it: `name` as readdir lists it and
// `short_name` the 8.3 name where it has a long one (empty otherwise). The listing's
// names on vfat, one call an entry: readdir and a second pass for the 8.3 names read
// the folder twice. False at the folder's end (`fault` 0: also where the folder was
// removed meanwhile, as readdir ends it) or where the read fails (its errno in `fault`).
bool next_fat_entry(int dir, std::string& name, std::string& short_name, int& fault);

}  // namespace platform::posix
