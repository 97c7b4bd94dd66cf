#include "platform/posix/listing/gather.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/posix/cifs/cifs.h"
#include "platform/posix/dosattrib/dosattrib.h"
#include "platform/posix/entry/record.h"
#include "platform/posix/fat/fat.h"
#include "platform/posix/handles.h"
#include "platform/posix/listing/from_index.h"
#include "platform/posix/ntfs/driver/ntfs.h"
#include "platform/posix/utf8.h"

namespace platform::posix {

bool next_name(const listing_source& source, gathered_entry& out, int& readdir_error) {
    if (source.names != nullptr) return source.names->next(out.name, out.type);
    if (source.fat != nullptr && source.fat->driver == fat_driver::vfat) {
        out.type = DT_UNKNOWN;
        return next_fat_entry(::dirfd(source.dir), out.name, out.short_name, readdir_error);
    }
    errno = 0;
    const dirent* entry = ::readdir(source.dir);
    if (entry == nullptr) {
        readdir_error = errno;
        return false;
    }
    out.name.assign(entry->d_name);
    out.type = entry->d_type;
    out.short_name.clear();
    return true;
}

void gather_entry(const listing_source& source, gathered_entry& out) {
    // The status first; on FAT and exFAT through the descriptor opened for the byte.
    out.fat = read_fat_entry(source.fat, source.fd, out.name.c_str(), out.type, *source.statx, out.status);
    if (source.ntfs != nullptr)
        out.ntfs = read_ntfs_attributes(*source.ntfs, source.fd, out.name.c_str());
    else
        out.ntfs.reset();
    out.dosattrib = read_dosattrib(source.dosattrib, source.fd, out.name.c_str(), out.status);
    out.cifs = read_cifs(source.cifs, source.fd, out.name.c_str());
}

int gathered_fault(const gathered_entry& entry) {
    const int fault = entry.ntfs ? ntfs_fault(*entry.ntfs, entry.status.error) : entry.status.error;
    if (fault != 0) return fault;
    for (const int error : {entry.dosattrib.error, entry.fat.error, entry.cifs.error})
        if (error != 0) return error;
    return 0;
}

void record_of(const gathered_entry& entry, WIN32_FIND_DATAW& data) {
    map_record_into(entry.name, entry.type, entry.status, data);
    set_file_name(entry.name, data);
    if (entry.ntfs) overlay_ntfs(*entry.ntfs, data);
    overlay_dosattrib(entry.dosattrib.value, entry.name, entry.status.mode, data);
    overlay_fat(entry.fat.byte, S_ISDIR(entry.status.mode), data);
    overlay_cifs(entry.cifs.values, data);
    if (!entry.short_name.empty()) set_alternate_file_name(utf8_to_utf16(entry.short_name), data);
}

int gone_fault(int fd, std::vector<std::string> gone) {
    if (gone.empty()) return 0;
    std::sort(gone.begin(), gone.end());
    // A descriptor of its own: the listing's stream is left where it ended.
    descriptor opened(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) return errno == ENOENT ? 0 : errno;
    const directory_stream dir(::fdopendir(opened.get()));
    if (!dir.valid()) return errno;
    opened.release();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        // glibc ends a folder removed meanwhile as the end proper.
        if (entry == nullptr) return errno;
        if (std::binary_search(gone.begin(), gone.end(), std::string_view(entry->d_name))) return ENOENT;
    }
}

}  // namespace platform::posix
