// The record as Windows keeps it, on an NTFS volume mounted with ntfs-3g: its own
// extended attributes hold what Windows' enumeration reports (the attribute word,
// the short name, the raw times, the reparse tag). The kernel's own driver, ntfs3,
// gives only $STANDARD_INFORMATION's word, under the same name: there the times come
// from statx, and neither short names nor reparse tags are to be had. The bytes as
// read (ntfs_read.h reads them) laid over the ordinary record, and the fault policy.
// Pure: no file system is asked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform::posix {

// The bytes of system.ntfs_attrib: one little-endian word.
inline constexpr std::size_t ntfs_attribute_word_size = 4;

// ntfs-3g's attributes of one entry, the bytes as read; absent where a read failed,
// and then the errno of that read beside it (ENODATA: the entry has no such attribute).
struct ntfs_attributes {
    std::optional<std::string> attributes;  // system.ntfs_attrib: a little-endian word
    std::optional<std::string> short_name;  // system.ntfs_dos_name: UTF-8
    std::optional<std::string> times;  // system.ntfs_times: creation, write, access
    std::optional<std::string> reparse_data;  // system.ntfs_reparse_data: the tag first
    // The word is ntfs3's: $STANDARD_INFORMATION's, not the one Windows reports.
    bool standard_information = false;
    int attributes_error = 0;
    int short_name_error = 0;
    int times_error = 0;
    int reparse_data_error = 0;
};

// The attribute word, where `raw` holds a well-formed one.
std::optional<DWORD> ntfs_attribute_word(const ntfs_attributes& raw);

// The word Windows reports for $STANDARD_INFORMATION's `word`, given the ordinary
// word of the entry: a folder carries 0x10000000 there, not DIRECTORY; a reparse point
// of a folder carries neither (ntfs3 shows it as a link to a folder, whose ordinary
// word has DIRECTORY); a word with no bit is NORMAL.
DWORD ntfs3_attribute_word(DWORD word, DWORD ordinary);

// Puts what `raw` holds over the ordinary record `data`, whose cFileName is set. A
// field whose attribute is missing or malformed keeps the ordinary value; a short name
// equal to the name is no separate short name and leaves cAlternateFileName empty.
// ntfs3's word becomes Windows' (ntfs3_attribute_word); the link's tag stays the
// ordinary one, as ntfs3 tells no other.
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
