/*
 * Turns one entry's status into the fields of a Windows find record. A status that was read gives
 * attribute bits from its mode, block count and file system flags, then size and times; a failed
 * one leaves just the kind readdir reported and the dot-name rule. The two name setters are
 * separate steps and must run after the mapping, which clears the whole record first. Times go
 * through one conversion that clamps at both ends rather than overflow.
 */
#include "platform/posix/entry/record.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <limits>
#include <string>

#include "platform/posix/utf8.h"

namespace platform::posix {

namespace {

// Seconds between 1601-01-01 and 1970-01-01, the FILETIME and Unix epochs.
constexpr std::int64_t epoch_difference = 11644473600;
constexpr std::int64_t ticks_per_second = 10000000;

// DT_UNKNOWN falls to 0, a mode of no kind, for which kind_attributes gives no bit.
mode_t mode_from_dirent_type(unsigned char type) {
    switch (type) {
        case DT_DIR: return S_IFDIR;
        case DT_REG: return S_IFREG;
        case DT_LNK: return S_IFLNK;
        case DT_CHR: return S_IFCHR;
        case DT_BLK: return S_IFBLK;
        case DT_FIFO: return S_IFIFO;
        case DT_SOCK: return S_IFSOCK;
        default: return 0;
    }
}

// The bits that follow from the kind alone.
DWORD kind_attributes(mode_t mode, bool link_to_directory) {
    if (S_ISDIR(mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISREG(mode)) return FILE_ATTRIBUTE_ARCHIVE;
    if (S_ISLNK(mode)) return FILE_ATTRIBUTE_REPARSE_POINT | (link_to_directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) return FILE_ATTRIBUTE_DEVICE;
    return 0;
}

}  // namespace

FILETIME filetime(std::int64_t seconds, std::uint32_t nanoseconds) {
    // Works out as 922337203685 - 11644473600 = 910692730085, the last second whose count fits in
    // 63 bits. Comparing with it before the sum keeps the signed addition from overflowing.
    constexpr std::int64_t largest_seconds =
        std::numeric_limits<std::int64_t>::max() / ticks_per_second - epoch_difference;
    if (seconds < -epoch_difference) return filetime_from_count(0);
    if (seconds > largest_seconds) return filetime_from_count(std::numeric_limits<std::uint64_t>::max());
    // In the last second the nanoseconds can still carry the count past the largest FILETIME; the
    // arithmetic is unsigned by then, and filetime_from_count clamps the result.
    return filetime_from_count(static_cast<std::uint64_t>(seconds + epoch_difference) * ticks_per_second +
                               nanoseconds / 100);
}

void map_record_into(std::string_view name, unsigned char dirent_type, const entry_status& status,
                     WIN32_FIND_DATAW& data) {
    data = WIN32_FIND_DATAW{};
    if (status.error != 0) {
        // Unread: only the kind readdir reported and the name; no mode, size or time.
        data.dwFileAttributes =
            kind_attributes(mode_from_dirent_type(dirent_type), status.link_to_directory) | dot_name_hidden(name);
        if (dirent_type == DT_LNK) data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
        return;
    }
    const mode_t mode = status.mode;
    DWORD attributes = kind_attributes(mode, status.link_to_directory) | dot_name_hidden(name);
    const bool no_write_bit = (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if ((S_ISDIR(mode) || S_ISREG(mode)) && no_write_bit) attributes |= FILE_ATTRIBUTE_READONLY;
    if (S_ISREG(mode)) {
        // 8 blocks hold 4096 bytes, so a file of 4097 bytes with 8 blocks counts as sparse, while
        // an empty file, 0 against 0, does not.
        if (status.blocks * 512 < status.size) attributes |= FILE_ATTRIBUTE_SPARSE_FILE;
        set_file_size(status.size, data);
    }
    if (S_ISLNK(mode)) data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    // Not limited by kind or mode: an immutable folder is read-only even with its write bits set.
    if ((status.attributes & STATX_ATTR_IMMUTABLE) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
    if ((status.attributes & STATX_ATTR_COMPRESSED) != 0) attributes |= FILE_ATTRIBUTE_COMPRESSED;
    if ((status.attributes & STATX_ATTR_ENCRYPTED) != 0) attributes |= FILE_ATTRIBUTE_ENCRYPTED;
    data.dwFileAttributes = attributes;

    if (status.has_birth) data.ftCreationTime = filetime(status.birth.tv_sec, status.birth.tv_nsec);
    data.ftLastAccessTime = filetime(status.access.tv_sec, status.access.tv_nsec);
    data.ftLastWriteTime = filetime(status.write.tv_sec, status.write.tv_nsec);
}

void set_file_name(std::string_view name, WIN32_FIND_DATAW& data) {
    constexpr std::size_t field = MAX_PATH - 1;
    std::size_t kept = 0;
    if (name.size() <= field) {
        kept = utf8_to_utf16(name, data.cFileName);  // never more units than bytes
    } else {
        // NTFS holds 255 UTF-16 units, up to 765 bytes of UTF-8: bound the units, not the bytes.
        const std::wstring units = utf8_to_utf16(name);
        kept = bounded_length(units, field);
        std::copy_n(units.begin(), kept, data.cFileName);
    }
    data.cFileName[kept] = L'\0';
}

void set_alternate_file_name(std::wstring_view short_name, WIN32_FIND_DATAW& data) {
    // One less than the array's length, which leaves room for the NUL.
    constexpr std::size_t field = sizeof data.cAlternateFileName / sizeof data.cAlternateFileName[0] - 1;
    const std::size_t kept = bounded_length(short_name, field);
    std::copy_n(short_name.begin(), kept, data.cAlternateFileName);
    data.cAlternateFileName[kept] = L'\0';
}

}  // namespace platform::posix
