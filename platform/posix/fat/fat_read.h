// What the kernel's vfat and exfat drivers give of Windows' record: the listing's
// statfs tells such a volume (other file systems make no further call), then per
// entry the attribute byte (FAT_IOCTL_GET_ATTRIBUTES on the entry opened for it), and
// on vfat the 8.3 names, read in readdir's order from a second descriptor of the
// folder (VFAT_IOCTL_READDIR_BOTH moves the position of the descriptor it reads).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/entry/entry_status.h"
#include "platform/posix/handles.h"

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

// The attribute byte of the entry `name` of the open directory `dir` whose status is
// `status`, on `volume` (null: nothing is read). An entry on another file system
// (".." of a bind-mounted folder) and exFAT before 6.12 answer ENOTTY: no byte, no
// fault.
fat_attributes read_fat_attributes(const fat_volume* volume, int dir, const char* name, const entry_status& status);

// The 8.3 names of a vfat folder's entries, asked in readdir's order.
class fat_short_names {
public:
    // Opens the folder `dir` again, for a position of its own; where that fails
    // `valid()` is false and `fault` holds the errno.
    fat_short_names(int dir, int& fault);

    bool valid() const { return dir_.valid(); }

    // The short name Windows reports for the entry readdir listed as `name`: empty
    // where it has none. Reads on from the last entry found, and once from the start
    // where the folder's end comes first; an entry not found (gone, or made since)
    // has none. A read that fails leaves its errno in `fault`.
    std::string alternate_name(std::string_view name, int& fault);

private:
    descriptor dir_;
};

}  // namespace platform::posix
