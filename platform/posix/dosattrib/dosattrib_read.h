// user.DOSATTRIB of a listing's entries, where Samba and Wine keep the Windows
// attributes their clients set: one probe of the folder per listing, so a volume that
// keeps no user attributes costs nothing per entry, then one read per file and folder
// beside its status query. What a value says is decoded by dosattrib.h.
#pragma once

#include <optional>
#include <string>

#include "platform/posix/dosattrib/dosattrib.h"
#include "platform/posix/entry/entry_status.h"
#include "platform/posix/entry/xattr.h"

namespace platform::posix {

// A listing on a volume that keeps user attributes.
struct dosattrib_volume {
    directory_xattrs entries;
};

// Whether the open directory `dir`, opened by `path`, lies on a volume that keeps user
// attributes: one read of the folder's own value, which EOPNOTSUPP refuses on a volume
// that keeps none. A read that fails otherwise than by the value's absence or size (an
// I/O error) leaves its errno in `fault`; the entries are read all the same.
std::optional<dosattrib_volume> probe_dosattrib(int dir, const std::string& path, int& fault);

// What the read of one entry's value gave.
struct dosattrib_read {
    dosattrib value;  // form none where the entry has no value or it was not read
    int error = 0;  // the errno of a read that failed: the record cannot be whole
};

// Reads and decodes the value of the entry `name` of the open directory `dir` whose
// status is `status`, on `volume` (null: nothing is read). Only a regular file or a
// folder whose status was read has one: the kernel keeps user attributes on no other
// kind. None (ENODATA, or
// EOPNOTSUPP for an entry on another volume: a mount point, ".." of a volume's root)
// is no value. One larger than the 256 bytes read is malformed, as neither writer
// writes one: Samba itself reads no more.
dosattrib_read read_dosattrib(const dosattrib_volume* volume, int dir, const char* name, const entry_status& status);

}  // namespace platform::posix
