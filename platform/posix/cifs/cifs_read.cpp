#include "platform/posix/cifs/cifs_read.h"

#include <cerrno>

namespace platform::posix {

namespace {

// <linux/magic.h>: a share mounted as cifs, or as smb3.
constexpr unsigned long cifs_magic = 0xFF534D42;
constexpr unsigned long smb2_magic = 0xFE534D42;

// The errors that say the entry has no such value, rather than that reading it failed;
// ERANGE: a value larger than the 8 bytes read is malformed, and the table's field stays.
bool is_absent(int error) { return attribute_absent(error) || error == ERANGE; }

std::optional<std::string> read_value(const directory_xattrs& entries, int dir, const char* name, const char* attribute,
                                      int& fault) {
    char buffer[8];
    int error = 0;
    const ssize_t n = entries.read(dir, name, attribute, buffer, sizeof buffer, error);
    if (n < 0) {
        if (!is_absent(error) && fault == 0) fault = error;
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<cifs_volume> probe_cifs(const std::string& path, unsigned long fs_type) {
    if (fs_type != cifs_magic && fs_type != smb2_magic) return std::nullopt;
    return cifs_volume{directory_xattrs(path)};
}

cifs_read read_cifs(const cifs_volume* volume, int dir, const char* name) {
    cifs_read read;
    if (volume == nullptr) return read;
    read.values.attributes = read_value(volume->entries, dir, name, "user.cifs.dosattrib", read.error);
    read.values.creation_time = read_value(volume->entries, dir, name, "user.cifs.creationtime", read.error);
    return read;
}

}  // namespace platform::posix
