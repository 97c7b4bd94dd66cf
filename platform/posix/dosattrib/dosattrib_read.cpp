#include "platform/posix/dosattrib/dosattrib_read.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <cerrno>
#include <string_view>

namespace platform::posix {

namespace {

constexpr const char* attribute_name = "user.DOSATTRIB";
// Samba reads a value into 256 bytes, Wine into 64: a larger one is neither's.
constexpr std::size_t value_capacity = 256;

}  // namespace

std::optional<dosattrib_volume> probe_dosattrib(int dir, const std::string& path, int& fault) {
    char value[value_capacity];
    if (::fgetxattr(dir, attribute_name, value, sizeof value) < 0) {
        switch (errno) {
            case EOPNOTSUPP: return std::nullopt;  // no user attributes on this volume
            case ENODATA: break;  // the folder has none; its entries may
            case ERANGE: break;  // the folder's value is too large; the volume keeps them
            default: fault = errno; break;
        }
    }
    return dosattrib_volume{directory_xattrs(path)};
}

dosattrib_read read_dosattrib(const dosattrib_volume* volume, int dir, const char* name, const entry_status& status) {
    dosattrib_read read;
    if (volume == nullptr || status.error != 0 || !(S_ISREG(status.mode) || S_ISDIR(status.mode))) return read;
    char value[value_capacity];
    int error = 0;
    const ssize_t size = volume->entries.read(dir, name, attribute_name, value, sizeof value, error);
    if (size >= 0) {
        read.value = decode_dosattrib(std::string_view(value, static_cast<std::size_t>(size)));
        return read;
    }
    // The ordinary case: no writer kept anything, or an entry on another volume.
    if (attribute_absent(error)) return read;
    switch (error) {
        case ERANGE: read.value.form = dosattrib_form::malformed; break;
        case EACCES:
        case EPERM:
            // A file the reader may not read keeps its attributes' values from them, not
            // their names: only a value that is there and unread is a fault.
            if (volume->entries.has(dir, name, attribute_name, error) != 0) read.error = error;
            break;
        default: read.error = error; break;
    }
    return read;
}

}  // namespace platform::posix
