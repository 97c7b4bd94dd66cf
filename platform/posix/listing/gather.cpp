#include "platform/posix/listing/gather.h"

namespace platform::posix {

void take_dirent(const dirent& entry, gathered_entry& out) {
    out.name.assign(entry.d_name);
    out.type = entry.d_type;
}

void gather_entry(const listing_source& source, gathered_entry& out) {
    out.status = read_entry_status(source.fd, out.name.c_str(), out.type, *source.statx);
    if (source.ntfs != nullptr)
        out.ntfs = read_ntfs_attributes(*source.ntfs, out.name.c_str());
    else
        out.ntfs.reset();
    out.dosattrib = read_dosattrib(source.dosattrib, out.name.c_str(), out.status);
    out.fat = read_fat_attributes(source.fat, out.name.c_str(), out.status);
    out.cifs = read_cifs(source.cifs, out.name.c_str());
}

}  // namespace platform::posix
