// The Linux-to-Win32 record mapping: what the listing and one status read told, as
// the fields of WIN32_FIND_DATAW. Pure: no file system is asked.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/entry/entry_status.h"

namespace platform::posix {

// A FILETIME count as the two words, saturated at 0x7FFFFFFFFFFFFFFF, the largest a
// FILETIME holds.
inline FILETIME filetime_from_count(std::uint64_t count) {
    constexpr std::uint64_t largest = 0x7FFFFFFFFFFFFFFF;
    if (count > largest) count = largest;
    return {static_cast<DWORD>(count & 0xFFFFFFFF), static_cast<DWORD>(count >> 32)};
}

// A size as the record's two words, nFileSizeHigh and nFileSizeLow.
inline void set_file_size(std::uint64_t size, WIN32_FIND_DATAW& data) {
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
}

// A FILETIME count that a Windows record holds, as the two words it is held in: never
// saturated, as Windows shows what its record holds.
inline FILETIME held_filetime(std::uint64_t count) {
    return {static_cast<DWORD>(count & 0xFFFFFFFF), static_cast<DWORD>(count >> 32)};
}

// A time as a FILETIME count (100 ns since 1601-01-01 UTC), saturated at 0 and at
// 0x7FFFFFFFFFFFFFFF where it lies outside what a FILETIME holds.
FILETIME filetime(std::int64_t seconds, std::uint32_t nanoseconds);

// FILE_ATTRIBUTE_HIDDEN for a name that begins with "." (not "." or ".."), as Linux
// hides it; 0 for any other.
inline DWORD dot_name_hidden(std::string_view name) {
    const bool hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
    return hidden ? FILE_ATTRIBUTE_HIDDEN : 0;
}

// The record of the entry `name` (as readdir spells it) of kind `dirent_type`: its
// attributes, sizes, times and reserved word. The names are left empty. Where the
// status could not be read (`status.error` set), the record holds only what the
// listing knows: the kind from `dirent_type` and HIDDEN from the name; sizes and
// times 0, no bit that a mode or the status's attributes would give. Made in `data`,
// every field of it set: the listing refills the one record its caller gave, which on
// Linux is over a KiB, rather than copy one into it.
void map_record_into(std::string_view name, unsigned char dirent_type, const entry_status& status,
                     WIN32_FIND_DATAW& data);

// Puts `name` (as readdir spells it) into cFileName: the whole name converted to UTF-16,
// then bounded to MAX_PATH - 1 code units, never between the halves of a surrogate pair.
void set_file_name(std::string_view name, WIN32_FIND_DATAW& data);

// Puts a short name (UTF-16) into cAlternateFileName, bounded to its 13 code units.
void set_alternate_file_name(std::wstring_view short_name, WIN32_FIND_DATAW& data);

}  // namespace platform::posix
