// The Windows attributes that Samba (for its SMB clients) and Wine (for Windows
// programs) keep of a Linux file in its user.DOSATTRIB extended attribute: the
// value's bytes decoded as each writer stores them, and laid over the ordinary
// record as that writer's clients are told. Pure: no file system is asked.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace platform::posix {

// Which writer's form a value has.
enum class dosattrib_form {
    none,  // no value: the entry has none, or it was not read
    malformed,  // neither form: the ordinary record holds
    text,  // "0x" and hex digits alone, as Wine writes it
    body,  // a string, a version and its body, as Samba writes it
};

// What one value says.
struct dosattrib {
    dosattrib_form form = dosattrib_form::none;
    DWORD attributes = 0;  // the text's number, or the body's attribute word
    std::uint16_t version = 0;  // a body's version, 1 to 5
    bool has_creation_time = false;  // a body's creation time, where Samba reports it
    std::uint64_t creation_time = 0;  // as a FILETIME count
};

// Decodes a value of user.DOSATTRIB. Text: "0x" and 1 or more hex digits of a 32-bit
// number, at most one NUL after them. Body: a NUL-terminated string; at the next
// 2-byte boundary a 16-bit version and an equal copy of it; at the next 4-byte
// boundary the body of that version (1 to 5), little-endian, whole; bytes after it
// are allowed. Anything else is malformed.
dosattrib decode_dosattrib(std::string_view value);

// Puts what `value` says over `data`, the ordinary record of the entry `name` (as
// readdir spells it) of mode `mode`. A body: its READONLY, HIDDEN, SYSTEM and ARCHIVE
// in place of the ordinary ones, HIDDEN also for a name that begins with "."; its
// creation time where it holds one. Text: its HIDDEN and SYSTEM added. Every other bit
// and time stays; DIRECTORY follows the file's type alone. A regular file left with
// no attribute bit is FILE_ATTRIBUTE_NORMAL. No value, or a malformed one: unchanged.
void overlay_dosattrib(const dosattrib& value, std::string_view name, mode_t mode, WIN32_FIND_DATAW& data);

}  // namespace platform::posix
