// What the kernel's SMB client holds of the server's record: the listing's statfs
// tells a cifs or smb3 mount (other file systems make no further call), then per entry
// two reads by name (the client lists neither in listxattr), from what it already
// holds: no round trip to the server per entry.
#pragma once

#include <optional>
#include <string>

#include "platform/posix/cifs/cifs.h"
#include "platform/posix/entry/xattr.h"

namespace platform::posix {

// A listing on a share mounted with the kernel's client.
struct cifs_volume {
    directory_xattrs entries;
};

// Whether the folder opened by `path`, whose file system statfs numbers `fs_type`,
// lies on such a mount.
std::optional<cifs_volume> probe_cifs(const std::string& path, unsigned long fs_type);

// What the reads of one entry gave.
struct cifs_read {
    cifs_values values;
    int error = 0;  // the errno of a read that failed other than by the value's absence
};

// Reads the values of the entry `name` of the open directory `dir` on `volume` (null:
// nothing is read). An entry
// on another file system (".." of the mount's root, a mount point) has none.
cifs_read read_cifs(const cifs_volume* volume, int dir, const char* name);

}  // namespace platform::posix
