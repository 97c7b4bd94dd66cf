// What is read of one directory entry before its record is mapped: what readdir
// said, then the status query and, on an NTFS volume, ntfs-3g's attributes, elsewhere
// user.DOSATTRIB, errors included; and the record made of it. The listing one query
// at a time and the window's threads gather through these same calls, so both give
// the same records.
#pragma once

#include <dirent.h>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/cifs/cifs_read.h"
#include "platform/posix/dosattrib/dosattrib_read.h"
#include "platform/posix/entry/entry_status.h"
#include "platform/posix/fat/fat_read.h"
#include "platform/posix/ntfs/driver/ntfs_read.h"

namespace platform::posix {

// Everything one entry's record is mapped from.
struct gathered_entry {
    // A string, not dirent's nominal 256 bytes: an NTFS name of 255 UTF-16 units takes
    // up to 765. A reused entry's string keeps its room, so refilling it seldom allocates.
    std::string name;
    unsigned char type = DT_UNKNOWN;  // d_type
    entry_status status;
    std::optional<ntfs_attributes> ntfs;  // read on an NTFS volume only
    dosattrib_read dosattrib;  // read elsewhere, where the volume keeps user attributes
    fat_attributes fat;  // read on a FAT or exFAT volume only
    cifs_read cifs;  // read on a share mounted with the kernel's client only
    std::string short_name;  // on vfat, read with the name: its 8.3 name beside a long one
};

class folder_names;

// What the listing reads from: the open directory, and how to query its entries.
struct listing_source {
    DIR* dir = nullptr;  // read on the caller's thread only
    int fd = -1;  // a descriptor of the same directory, for the queries: each worker has its own
    statx_support* statx = nullptr;
    const ntfs_volume* ntfs = nullptr;  // null off NTFS volumes
    const dosattrib_volume* dosattrib = nullptr;  // null on NTFS volumes and where none are kept
    const fat_volume* fat = nullptr;  // null off FAT and exFAT volumes
    const cifs_volume* cifs = nullptr;  // null off cifs mounts
    // Where the names were read whole (on NTFS: collated), they come from there, not from
    // readdir; on the caller's thread only.
    folder_names* names = nullptr;
};

// The name and type of the listing's next entry into `out`: the next of the names read
// whole, or what readdir says, or on vfat VFAT_IOCTL_READDIR_BOTH with the 8.3 name (it
// tells no type: the status does); false at the end, with `readdir_error` the errno the
// reading ended with (0 for the end proper).
bool next_name(const listing_source& source, gathered_entry& out, int& readdir_error);

// Runs the system calls for the entry whose name and type `out` holds.
void gather_entry(const listing_source& source, gathered_entry& out);

// Whether the gathered entry is whole: 0, or the errno of what could not be read.
int gathered_fault(const gathered_entry& entry);

// The record mapped from a gathered entry into `data`, with what its volume keeps of
// Windows' own laid over it; made on the caller's thread, in readdir order.
void record_of(const gathered_entry& entry, WIN32_FIND_DATAW& data);

// Whether a listing that left out `gone`, names whose queries found nothing there, is
// whole: 0 where a fresh read of the folder open as `fd` lists none of them (removed
// since readdir gave them, or the folder with them); ENOENT where it still lists one,
// which the driver lists but cannot find (a damaged index); else the errno of the read.
int gone_fault(int fd, std::vector<std::string> gone);

}  // namespace platform::posix
