#include "platform/posix/ntfs/ntfs.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/posix/entry/record.h"
#include "platform/posix/utf8.h"

namespace platform::posix {

namespace {

constexpr std::size_t attribute_word_size = 4;
constexpr std::size_t times_size = 24;  // three FILETIMEs; later fields are not ours

// One extended attribute of the entry `name`, not following a final link, into a
// buffer of `capacity` bytes; absent where the read failed, with its errno in
// `error` (ERANGE where the value is larger than the buffer).
std::optional<std::string> read_xattr(const directory_xattrs& entries, const char* name, const char* attribute,
                                      char* buffer, std::size_t capacity, int& error) {
    const ssize_t n = entries.read(name, attribute, buffer, capacity, error);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::uint32_t little_endian_32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

FILETIME little_endian_filetime(const char* bytes) {
    return {little_endian_32(bytes), little_endian_32(bytes + 4)};
}

// The errors that say the entry has no such attribute, rather than that reading it failed.
bool is_absent(int error) {
    switch (error) {
    case ENODATA: return true;     // the entry has none
    case EOPNOTSUPP: return true;  // the entry lies on another file system: ".." of the volume's root
    default: return false;
    }
}

// The errors with which a file system other than ntfs-3g's answers the probe.
bool tells_not_ntfs(int error) {
    switch (error) {
    case ENODATA: return true;     // no such attribute here
    case EOPNOTSUPP: return true;  // no extended attributes, or not this namespace
    case ERANGE: return true;      // a value of another size: not ntfs-3g's word
    case EPERM:
    case EACCES: return true;  // the namespace is refused, as for an unprivileged reader
    default: return false;
    }
}

// cAlternateFileName from ntfs-3g's short name. A name that is its own short name
// is one name record (Win32 and DOS at once): Windows reports no separate short name.
void set_short_name(const std::string& short_name, WIN32_FIND_DATAW& data) {
    const std::wstring units = utf8_to_utf16(short_name);
    if (units.empty() || units == data.cFileName) return;
    set_alternate_file_name(units, data);
}

// NTFS keeps the volume's root folder in record 5 of its master file table, and
// ntfs-3g reports a record's number as the inode. A mount's root need not be the
// volume's: a subfolder bind-mounted elsewhere keeps its "." and "..".
constexpr ino_t root_record = 5;

bool is_volume_root(int dir) {
    struct stat self {};
    return ::fstat(dir, &self) == 0 && self.st_ino == root_record;
}

}  // namespace

std::optional<ntfs_volume> probe_ntfs(int dir, const std::string& path, int& fault) {
    unsigned char word[attribute_word_size];
    const ssize_t size = ::fgetxattr(dir, "system.ntfs_attrib", word, sizeof word);
    if (size < 0 && !tells_not_ntfs(errno)) fault = errno;
    if (size != sizeof word) return std::nullopt;
    return ntfs_volume{directory_xattrs(dir, path), is_volume_root(dir)};
}

bool ntfs_lists(const ntfs_volume& volume, std::string_view name) {
    return !(volume.root && (name == "." || name == ".."));
}

ntfs_attributes read_ntfs_attributes(const ntfs_volume& volume, const char* name) {
    const directory_xattrs& entries = volume.entries;
    ntfs_attributes raw;
    char word[attribute_word_size];
    raw.attributes = read_xattr(entries, name, "system.ntfs_attrib", word, sizeof word, raw.attributes_error);
    char short_name[64];
    raw.short_name = read_xattr(entries, name, "system.ntfs_dos_name", short_name, sizeof short_name,
                                raw.short_name_error);
    char times[32];
    raw.times = read_xattr(entries, name, "system.ntfs_times", times, sizeof times, raw.times_error);
    const std::optional<DWORD> attributes = ntfs_attribute_word(raw);
    if (attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        char reparse_data[16 * 1024];  // the largest reparse buffer there is
        raw.reparse_data = read_xattr(entries, name, "system.ntfs_reparse_data", reparse_data,
                                      sizeof reparse_data, raw.reparse_data_error);
    }
    return raw;
}

std::optional<DWORD> ntfs_attribute_word(const ntfs_attributes& raw) {
    if (!raw.attributes || raw.attributes->size() != attribute_word_size) return std::nullopt;
    return little_endian_32(raw.attributes->data());
}

void overlay_ntfs(const ntfs_attributes& raw, WIN32_FIND_DATAW& data) {
    const DWORD ordinary_tag = data.dwReserved0;
    const std::optional<DWORD> attributes = ntfs_attribute_word(raw);
    if (attributes) {
        data.dwFileAttributes = *attributes;
        data.dwReserved0 = 0;
    }

    if (raw.short_name) set_short_name(*raw.short_name, data);

    if (raw.times && raw.times->size() >= times_size) {
        data.ftCreationTime = little_endian_filetime(raw.times->data());
        data.ftLastWriteTime = little_endian_filetime(raw.times->data() + 8);
        data.ftLastAccessTime = little_endian_filetime(raw.times->data() + 16);
    }

    if (attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (raw.reparse_data && raw.reparse_data->size() >= 4)
            data.dwReserved0 = little_endian_32(raw.reparse_data->data());
        else
            data.dwReserved0 = ordinary_tag;
    }
}

int ntfs_fault(const ntfs_attributes& raw, int status_error) {
    if (status_error == ENOENT) return ENOENT;
    for (const int error : {raw.attributes_error, raw.times_error, raw.reparse_data_error})
        if (error != 0 && !is_absent(error)) return error;
    // ntfs-3g answers EPERM for the short name of the volume's root, which has none.
    if (raw.short_name_error != 0 && !is_absent(raw.short_name_error) && raw.short_name_error != EPERM)
        return raw.short_name_error;
    if (status_error == 0) return 0;
    // Only the size words still come from the status; Windows reports 0 for these kinds.
    const std::optional<DWORD> attributes = ntfs_attribute_word(raw);
    const bool sizeless = attributes && (*attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
    const bool times = raw.times && raw.times->size() >= times_size;
    return sizeless && times ? 0 : status_error;
}

}  // namespace platform::posix
