// The NTFS listing, beside readdir's (find.cpp): the folder's names are read whole
// first, as Windows lists a folder in its index's order, not readdir's. On a volume that
// can be read, where the folder's own index (ntfs/volume/) holds every one of them, each
// comes with the record the index holds for it, as a Windows directory query reports
// it, nothing asked per entry; otherwise the driver's view of the same names, sorted
// as the index collates them (ntfs/collation.h) before they are queried. Both are
// read before the first record, so that the listing is wholly one view's.
#pragma once

#include <dirent.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/ntfs/collation.h"
#include "platform/posix/ntfs/driver/ntfs_read.h"
#include "platform/posix/ntfs/volume/folder.h"

namespace platform::posix {

// A folder's names read whole, each with its d_type, handed out one at a time as
// readdir hands them out elsewhere: in readdir's order, or collated.
class folder_names {
public:
    // Reads every name of the directory open as `fd` in readdir's order; false where the
    // directory cannot be read. Reads the descriptor, not a directory stream over it.
    bool read(int fd);

    std::size_t size() const { return ends_.size(); }
    std::string_view name(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

    // Puts the names in the order NTFS collates them under `upcase`, the order next()
    // hands them out in from then on.
    void collate(const ntfs_upcase_table& upcase);

    // The next name and its d_type; false after the last.
    bool next(std::string& name, unsigned char& type);

private:
    std::string bytes_;  // the names, one after another, as readdir spells them
    std::vector<std::size_t> ends_;
    std::vector<unsigned char> types_;
    std::vector<std::uint32_t> order_;  // empty: readdir's
    std::size_t next_ = 0;
};

// A folder's index and the names readdir gave, as their places in it in the index's
// order, "." and ".." first.
struct index_listing {
    ntfs_folder_records index;
    std::vector<std::uint32_t> listed;
    std::size_t next_listed = 0;
};

// How an NTFS listing begins: from the index; or in the driver's view, the names read
// whole and collated; or, where they could not be read, with neither, readdir telling
// why.
struct ntfs_listing {
    std::optional<index_listing> index;
    std::optional<folder_names> names;
};

// The NTFS listing of the open directory `dir` on the volume `ntfs`, its index read on a
// thread of its own where `beside`. The driver's view collates the names by the
// volume's $UpCase, read from the volume where it can be, through the driver where not,
// and by ASCII's case alone where neither gives it.
ntfs_listing list_ntfs_folder(DIR* dir, const ntfs_volume& ntfs, bool beside);

// The next entry of `listing`: true with the index's record in `data` and `dot` empty,
// or, for "." and "..", with the name alone in `dot`: Windows answers for those two from
// the folder it has open, and so does the driver, whose record the caller asks for.
// False at the end.
bool next_listed(index_listing& listing, WIN32_FIND_DATAW& data, std::string_view& dot);

}  // namespace platform::posix
