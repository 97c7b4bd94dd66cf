#include "platform/posix/ntfs/driver/ntfs.h"

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/posix/entry/little_endian.h"
#include "platform/posix/entry/record.h"
#include "platform/posix/entry/xattr.h"
#include "platform/posix/utf8.h"

namespace platform::posix {

namespace {

constexpr std::size_t times_size = 24;  // three FILETIMEs; later fields are not ours
// $STANDARD_INFORMATION's mark of a folder, where Windows reports DIRECTORY.
constexpr DWORD standard_information_directory = 0x10000000;

DWORD word_at(std::string_view bytes, std::size_t at) { return static_cast<DWORD>(little_endian(bytes, at, 4)); }

FILETIME filetime_at(std::string_view bytes, std::size_t at) { return {word_at(bytes, at), word_at(bytes, at + 4)}; }

// cAlternateFileName from ntfs-3g's short name. A name that is its own short name
// is one name record (Win32 and DOS at once): Windows reports no separate short name.
void set_short_name(const std::string& short_name, WIN32_FIND_DATAW& data) {
    const std::wstring units = utf8_to_utf16(short_name);
    if (units.empty() || units == data.cFileName) return;
    set_alternate_file_name(units, data);
}

}  // namespace

std::optional<DWORD> ntfs_attribute_word(const ntfs_attributes& raw) {
    if (!raw.attributes || raw.attributes->size() != ntfs_attribute_word_size) return std::nullopt;
    return word_at(*raw.attributes, 0);
}

DWORD ntfs3_attribute_word(DWORD word, DWORD ordinary) {
    const bool directory = (word & standard_information_directory) != 0 || (ordinary & FILE_ATTRIBUTE_DIRECTORY) != 0;
    word &= ~standard_information_directory;
    if (directory) word |= FILE_ATTRIBUTE_DIRECTORY;
    return word == 0 ? FILE_ATTRIBUTE_NORMAL : word;
}

void overlay_ntfs(const ntfs_attributes& raw, WIN32_FIND_DATAW& data) {
    const DWORD ordinary_tag = data.dwReserved0;
    const std::optional<DWORD> attributes = ntfs_attribute_word(raw);
    if (raw.standard_information) {
        if (attributes) data.dwFileAttributes = ntfs3_attribute_word(*attributes, data.dwFileAttributes);
        return;
    }
    if (attributes) {
        data.dwFileAttributes = *attributes;
        data.dwReserved0 = 0;
    }

    if (raw.short_name) set_short_name(*raw.short_name, data);

    if (raw.times && raw.times->size() >= times_size) {
        data.ftCreationTime = filetime_at(*raw.times, 0);
        data.ftLastWriteTime = filetime_at(*raw.times, 8);
        data.ftLastAccessTime = filetime_at(*raw.times, 16);
    }

    if (attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (raw.reparse_data && raw.reparse_data->size() >= 4)
            data.dwReserved0 = word_at(*raw.reparse_data, 0);
        else
            data.dwReserved0 = ordinary_tag;
    }
}

int ntfs_fault(const ntfs_attributes& raw, int status_error) {
    if (status_error == ENOENT) return ENOENT;
    for (const int error : {raw.attributes_error, raw.times_error, raw.reparse_data_error})
        if (error != 0 && !attribute_absent(error)) return error;
    // ntfs-3g answers EPERM for the short name of the volume's root, which has none.
    if (raw.short_name_error != 0 && !attribute_absent(raw.short_name_error) && raw.short_name_error != EPERM)
        return raw.short_name_error;
    if (status_error == 0) return 0;
    // Only the size words still come from the status; Windows reports 0 for these kinds.
    const std::optional<DWORD> attributes = ntfs_attribute_word(raw);
    const bool sizeless = attributes && (*attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
    const bool times = raw.times && raw.times->size() >= times_size;
    return sizeless && times ? 0 : status_error;
}

}  // namespace platform::posix
