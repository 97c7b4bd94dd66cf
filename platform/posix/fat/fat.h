// The record as Windows keeps it on a FAT or exFAT volume, from what the kernel's
// vfat and exfat drivers give: the attribute byte of each entry and, on FAT, the
// 8.3 name beside the long one. Pure: what was read becomes the record's fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace platform::posix {

// The attribute word Windows reports for an entry whose directory entry holds `byte`:
// its read-only, hidden, system and archive bits; DIRECTORY from the entry's kind
// (`directory`); a file with none of them NORMAL.
DWORD fat_attribute_word(std::uint32_t byte, bool directory);

// Where the attribute byte was read (`byte`), it replaces the ordinary record's word.
void overlay_fat(std::optional<std::uint32_t> byte, bool directory, WIN32_FIND_DATAW& data);

// One entry as VFAT_IOCTL_READDIR_BOTH tells it: the 8.3 name as listed (the
// lower-case flags applied) and the long name, empty where the entry has none.
struct fat_names {
    std::string_view short_name;
    std::string_view long_name;
};

// The name readdir lists for the entry: the long one where there is one.
inline std::string_view fat_listed_name(const fat_names& names) {
    return names.long_name.empty() ? names.short_name : names.long_name;
}

// The short name Windows reports beside it: the 8.3 name where the entry has a long
// name, otherwise none (the 8.3 name is then the name itself).
inline std::string_view fat_alternate_name(const fat_names& names) {
    return names.long_name.empty() ? std::string_view() : names.short_name;
}

}  // namespace platform::posix
