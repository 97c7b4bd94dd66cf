// The records of an NTFS folder as a Windows directory query reports them: each
// entry of the folder's $I30 index made into WIN32_FIND_DATAW from its key's copy of
// the file's times, size, attribute word and reparse tag, with the short name of its
// DOS entry; found by name. And the read of one folder's index from its volume,
// through a reader of the volume's bytes. Pure: the volume is read only through the
// reader the caller gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/ntfs/collation.h"
#include "platform/posix/ntfs/volume/index.h"
#include "platform/posix/ntfs/volume/mft.h"

namespace platform::posix {

// The attribute word a Windows query reports for a key's word: the index's mark of a
// folder is DIRECTORY, its mark of a view index no attribute, and a word with no bit
// left is NORMAL.
DWORD ntfs_query_attributes(std::uint32_t file_attributes);

// The records of one folder's index, compactly: the names in one string, the fields
// beside them.
class ntfs_folder_records {
public:
    // Takes one key of the index, in the index's order, and the node that holds it (0
    // for the root, one more than its buffer's place in the allocation otherwise).
    void add(const ntfs_file_name_key& key, std::uint64_t node = 0);
    // Pairs each Win32 name with the DOS name of the same file, and lays the records out
    // as well in the order both drivers list a folder in (the root's, then each buffer's
    // as the buffers lie, each node's in the index's order), where readdir's names are
    // looked for. Once, after the last add.
    void finish();

    // How many names the folder's records hold (DOS names are short names, not records).
    std::size_t size() const { return order_.size(); }

    // Where a name is: its place in the drivers' order, and its record's in the index's.
    struct place {
        std::uint32_t listed = 0;
        std::uint32_t indexed = 0;
    };

    // Where the record of the entry named `name` (UTF-16 code units, exactly) is; none
    // where the index holds no such name. `hint`: where in the drivers' order it is
    // likely, the place after the last name readdir gave; the names are hashed for
    // lookup the first time a name is elsewhere.
    std::optional<place> position(std::wstring_view name, std::uint32_t hint = 0);

    // The record at `indexed` in the index's order: the order a Windows query lists them in.
    WIN32_FIND_DATAW record(std::uint32_t indexed) const;

private:
    struct entry {
        std::uint64_t creation_time;
        std::uint64_t last_write_time;
        std::uint64_t last_access_time;
        std::uint64_t file_size;
        std::uint64_t file_reference;
        std::uint32_t file_attributes;
        std::uint32_t reparse_point_tag;
        std::uint32_t name_at;  // in names_
        std::uint32_t short_name_at;
        std::uint32_t node;
        std::uint8_t name_length;  // NTFS names hold at most 255 units
        std::uint8_t short_name_length;
        std::uint8_t name_space;
    };
    std::u16string_view name_of(const entry& e) const { return {names_.data() + e.name_at, e.name_length}; }

    std::u16string names_;
    std::vector<entry> entries_;  // the folder's names, in the index's order
    std::vector<std::uint32_t> order_;  // entries_ in the drivers' order, where names are looked for
    std::vector<entry> dos_;  // the DOS names, by file reference once finished
    // Places (in order_) by their names' hash, each one more than the place (0: none),
    // once a name was not at its hint; the hash keyed anew each time, so that no volume
    // can be made whose names all meet in one bucket.
    std::vector<std::uint32_t> buckets_;
    std::uint64_t hash_key_ = 0;
};

// Reads the index of the folder whose base file record is `number` into `out`: the
// boot sector, the file record table, the folder's record (in use, a folder, holding
// its own number), its attributes, and a walk of its index within `bounds`.
ntfs_volume_fault read_ntfs_folder(const ntfs_volume_reader& read, std::uint64_t number, const ntfs_walk_bounds& bounds,
                                   ntfs_folder_records& out);

// Reads the volume's $UpCase table, file record 10's unnamed $DATA, into `out`: damaged
// where that record is not in use, the data is not in one extent, or it is not the
// table's 131072 bytes.
ntfs_volume_fault read_ntfs_upcase(const ntfs_volume_reader& read, std::optional<ntfs_upcase_table>& out);

}  // namespace platform::posix
