// The record as Windows keeps it, on an NTFS volume mounted with ntfs-3g: its own
// extended attributes hold what Windows' enumeration reports (the attribute word,
// the short name, the raw times, the reparse tag). The bytes as read (ntfs_read.h
// reads them) laid over the ordinary record, and the fault policy. Pure: no file
// system is asked.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform::posix {

// ntfs-3g's attributes of one entry, the bytes as read; absent where a read failed,
// and then the errno of that read beside it (ENODATA: the entry has no such attribute).
struct ntfs_attributes {
    std::optional<std::string> attributes;    // system.ntfs_attrib: a little-endian word
    std::optional<std::string> short_name;    // system.ntfs_dos_name: UTF-8
    std::optional<std::string> times;         // system.ntfs_times: creation, write, access
    std::optional<std::string> reparse_data;  // system.ntfs_reparse_data: the tag first
    int attributes_error = 0;
    int short_name_error = 0;
    int times_error = 0;
    int reparse_data_error = 0;
};

// The attribute word, where `raw` holds a well-formed one.
std::optional<DWORD> ntfs_attribute_word(const ntfs_attributes& raw);

// Puts what `raw` holds over the ordinary record `data`, whose cFileName is set. A
// field whose attribute is missing or malformed keeps the ordinary value; a short name
// equal to the name is no separate short name and leaves cAlternateFileName empty.
void overlay_ntfs(const ntfs_attributes& raw, WIN32_FIND_DATAW& data);

// Whether the record of an entry on the volume is whole, given `raw` and the errno of
// its status read (`status_error`, 0 when read): 0 when it is, otherwise the errno of
// the fault. ENOENT anywhere: the entry is gone. An attribute read that failed other
// than by its absence (ENODATA; EOPNOTSUPP off the volume; EPERM for the root's short
// name) is a fault. With the status unread, the record is whole only
// where the volume gave the attribute word and the times, and the entry is one whose
// size Windows reports as 0 (a directory or a reparse point).
int ntfs_fault(const ntfs_attributes& raw, int status_error);

}  // namespace platform::posix
