// The second way of listing a folder, beside readdir's (find.cpp): on an NTFS volume that
// can be read, each name readdir gives with the record the folder's own index holds for
// it (ntfs/volume/), as a Windows directory query reports it, and nothing asked per
// entry. The index and the names are both read before the first record, so that the
// listing is wholly one view's.
#pragma once

#include <dirent.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/ntfs/driver/ntfs_read.h"
#include "platform/posix/ntfs/volume/folder.h"

namespace platform::posix {

// A folder's index and the names readdir gave, in readdir's order, as their places in it.
struct index_listing {
    ntfs_folder_records index;
    std::vector<std::uint32_t> listed;
    std::size_t next_listed = 0;
};

// The listing of the open directory `dir` on the NTFS volume `ntfs` from its index (read
// on a thread of its own where `beside`); none where no volume can be had, or where the
// index does not hold every name readdir gives (a folder changed since its index was
// written back, a volume that is not the folder's), the directory then rewound for the
// driver's view.
std::optional<index_listing> list_from_index(DIR* dir, const ntfs_volume& ntfs, bool beside);

// The next entry of `listing`: true with the index's record in `data` and `dot` empty,
// or, for "." and "..", with the name alone in `dot`: Windows answers for those two from
// the folder it has open, and so does the driver, whose record the caller asks for.
// False at the end.
bool next_listed(index_listing& listing, WIN32_FIND_DATAW& data, std::string_view& dot);

}  // namespace platform::posix
