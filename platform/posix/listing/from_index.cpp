#include "platform/posix/listing/from_index.h"

#include <unistd.h>
#include <cstring>
#include <future>
#include <string>
#include <system_error>

#include "platform/posix/ntfs/volume/volume_read.h"
#include "platform/posix/utf8.h"

namespace platform::posix {

namespace {

// "." and ".." among the places of a listing its index gives.
constexpr std::uint32_t listed_dot = 0xFFFFFFFF;
constexpr std::uint32_t listed_dot_dot = 0xFFFFFFFE;

// Every name of the folder in readdir's order, one after another in `names`, each
// ending where `ends` says; false where the directory cannot be read. Read a MiB of
// entries at a time: a FUSE driver answers each read with a round trip, and a folder
// of 100,000 entries on ntfs-3g took 98 of glibc's 32 KiB reads where it takes 25.
// The directory stream is not read, only its descriptor: rewinddir readies it again.
bool read_names(int fd, std::string& names, std::vector<std::size_t>& ends) {
    // struct linux_dirent64: the record's length at 16, the name from 19 to its NUL.
    constexpr std::size_t length_at = 16, name_at = 19;
    std::vector<char> batch(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::getdents64(fd, batch.data(), batch.size());
        if (n < 0) return false;
        if (n == 0) return true;
        for (std::size_t at = 0; at + name_at < static_cast<std::size_t>(n);) {
            std::uint16_t length = 0;
            std::memcpy(&length, batch.data() + at + length_at, sizeof length);
            if (length <= name_at || length > static_cast<std::size_t>(n) - at) return false;
            names.append(batch.data() + at + name_at, ::strnlen(batch.data() + at + name_at, length - name_at));
            ends.push_back(names.size());
            at += length;
        }
    }
}

}  // namespace

std::optional<index_listing> list_from_index(DIR* dir, const ntfs_volume& ntfs, bool beside) {
    const int fd = ::dirfd(dir);
    // Where no volume can be had, the folder is read once, by the driver's view alone.
    ntfs_folder_volume volume;
    if (!open_folder_volume(fd, volume)) return std::nullopt;
    // The index is read beside the names where the listing may start threads: the two
    // take about as long, the names mostly waiting on the driver.
    const auto read_index = [&volume] { return read_folder_index(volume); };
    std::future<std::optional<ntfs_folder_records>> reading;
    if (beside) {
        try {
            reading = std::async(std::launch::async, read_index);
        } catch (const std::system_error&) {
            // No thread to be had: the index is read after the names instead.
        }
    }
    std::string names;
    std::vector<std::size_t> ends;
    const bool named = read_names(fd, names, ends);
    std::optional<ntfs_folder_records> index = reading.valid() ? reading.get() : read_index();
    std::optional<index_listing> listing;
    if (index && named) listing.emplace(index_listing{std::move(*index), {}, 0});
    bool whole = listing.has_value();
    std::uint32_t hint = 0;
    std::wstring units;  // a name's, its room kept from one name to the next
    for (std::size_t i = 0, begin = 0; whole && i < ends.size(); begin = ends[i++]) {
        const std::string_view name(names.data() + begin, ends[i] - begin);
        if (!ntfs_lists(ntfs, name)) continue;
        if (name == "." || name == "..") {
            listing->listed.push_back(name == "." ? listed_dot : listed_dot_dot);
            continue;
        }
        units.resize(name.size());  // never more units than bytes
        units.resize(utf8_to_utf16(name, units.data()));
        const std::optional<std::uint32_t> at = listing->index.position(units, hint);
        whole = at.has_value();
        if (whole) {
            listing->listed.push_back(*at);
            hint = *at + 1;
        }
    }
    if (whole) return listing;
    ::rewinddir(dir);
    return std::nullopt;
}

bool next_listed(index_listing& listing, WIN32_FIND_DATAW& data, std::string_view& dot) {
    if (listing.next_listed == listing.listed.size()) return false;
    const std::uint32_t at = listing.listed[listing.next_listed++];
    if (at == listed_dot || at == listed_dot_dot) {
        dot = at == listed_dot ? "." : "..";
    } else {
        dot = {};
        data = listing.index.record(at);
    }
    return true;
}

}  // namespace platform::posix
