// The record as the SMB server keeps it, for a share mounted with the kernel's SMB
// client (cifs): the client holds the server's attribute word and creation time of
// each entry it has listed and gives them by name, as user.cifs.dosattrib (4 bytes,
// little-endian) and user.cifs.creationtime (8 bytes, a little-endian FILETIME).
// Pure: the values read become the record's fields.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform::posix {

// The two values of one entry, the bytes as read; absent where the read failed or the
// client gave none.
struct cifs_values {
    std::optional<std::string> attributes;
    std::optional<std::string> creation_time;
};

// Puts what `values` holds over the ordinary record: the server's word as it is (the
// server reports NORMAL itself), its creation time as held. A value of another size is
// malformed and leaves the ordinary field.
void overlay_cifs(const cifs_values& values, WIN32_FIND_DATAW& data);

}  // namespace platform::posix
