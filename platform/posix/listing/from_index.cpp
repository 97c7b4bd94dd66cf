#include "platform/posix/listing/from_index.h"

#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <future>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/posix/ntfs/driver/upcase_read.h"
#include "platform/posix/ntfs/volume/volume_read.h"
#include "platform/posix/utf8.h"

namespace platform::posix {

namespace {

// "." and ".." among the places of a listing its index gives.
constexpr std::uint32_t listed_dot = 0xFFFFFFFF;
constexpr std::uint32_t listed_dot_dot = 0xFFFFFFFE;

// The listing of `names` from `index`, where it holds every name the listing shows; none
// where it does not (a folder changed since its index was written back, a volume that
// is not the folder's).
std::optional<index_listing> from_index(ntfs_folder_records index, const folder_names& names, const ntfs_volume& ntfs) {
    index_listing listing{std::move(index), {}, 0};
    listing.listed.reserve(names.size());
    bool dot = false, dot_dot = false;
    std::uint32_t hint = 0;
    std::wstring units;  // a name's, its room kept from one name to the next
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names.name(i);
        if (!ntfs_lists(ntfs, name)) continue;
        if (name == "." || name == "..") {
            (name == "." ? dot : dot_dot) = true;
            continue;
        }
        units.resize(name.size());  // never more units than bytes
        units.resize(utf8_to_utf16(name, units.data()));
        const std::optional<ntfs_folder_records::place> at = listing.index.position(units, hint);
        if (!at) return std::nullopt;
        listing.listed.push_back(at->indexed);
        hint = at->listed + 1;
    }
    // The index's own order, which a Windows query lists a folder in, "." and ".." first.
    std::sort(listing.listed.begin(), listing.listed.end());
    if (dot_dot) listing.listed.insert(listing.listed.begin(), listed_dot_dot);
    if (dot) listing.listed.insert(listing.listed.begin(), listed_dot);
    return listing;
}

// The volume's table to collate by: its own bytes where `volume` is open, then what the
// driver gives at the volume's root, then ASCII's case alone.
ntfs_upcase_table upcase_of(const ntfs_folder_volume* volume, int dir) {
    if (volume != nullptr)
        if (std::optional<ntfs_upcase_table> table = read_volume_upcase(*volume)) return std::move(*table);
    if (std::optional<ntfs_upcase_table> table = ntfs_upcase_table::decode(read_upcase_through_driver(dir)))
        return std::move(*table);
    return ntfs_upcase_table::ascii();
}

}  // namespace

// A MiB of entries a read: a FUSE driver answers each read with a round trip, and a
// folder of 100,000 entries on ntfs-3g took 98 of glibc's 32 KiB reads where it takes 25.
bool folder_names::read(int fd) {
    // struct linux_dirent64: the record's length at 16, d_type at 18, the name from 19 to its NUL.
    constexpr std::size_t length_at = 16, type_at = 18, name_at = 19;
    std::vector<char> batch(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::getdents64(fd, batch.data(), batch.size());
        if (n < 0) return false;
        if (n == 0) return true;
        for (std::size_t at = 0; at + name_at < static_cast<std::size_t>(n);) {
            std::uint16_t length = 0;
            std::memcpy(&length, batch.data() + at + length_at, sizeof length);
            if (length <= name_at || length > static_cast<std::size_t>(n) - at) return false;
            bytes_.append(batch.data() + at + name_at, ::strnlen(batch.data() + at + name_at, length - name_at));
            ends_.push_back(bytes_.size());
            types_.push_back(static_cast<unsigned char>(batch[at + type_at]));
            at += length;
        }
    }
}

void folder_names::collate(const ntfs_upcase_table& upcase) {
    // The names as UTF-16 for as long as the sort takes.
    std::u16string units;
    std::vector<std::size_t> ends;
    ends.reserve(size());
    std::wstring one;  // a name's units, its room kept from one name to the next
    for (std::size_t i = 0; i < size(); ++i) {
        one.resize(name(i).size());  // never more units than bytes
        one.resize(utf8_to_utf16(name(i), one.data()));
        for (const wchar_t unit : one) units.push_back(static_cast<char16_t>(unit));
        ends.push_back(units.size());
    }
    order_ = ntfs_collated_order(units, ends, upcase);
    // "." and ".." first, as Windows lists them, whatever collates before them ("$").
    const auto dot = [this](std::uint32_t i) { return name(i) == "." || name(i) == ".."; };
    std::vector<std::uint32_t> dots;
    std::copy_if(order_.begin(), order_.end(), std::back_inserter(dots), dot);
    std::erase_if(order_, dot);
    order_.insert(order_.begin(), dots.begin(), dots.end());
}

bool folder_names::next(std::string& name, unsigned char& type) {
    if (next_ == size()) return false;
    const std::size_t i = order_.empty() ? next_ : order_[next_];
    ++next_;
    name.assign(this->name(i));
    type = types_[i];
    return true;
}

ntfs_listing list_ntfs_folder(DIR* dir, const ntfs_volume& ntfs, bool beside) {
    const int fd = ::dirfd(dir);
    ntfs_listing out;
    ntfs_folder_volume volume;
    const bool readable = open_folder_volume(fd, volume);
    // The index is read beside the names where the listing may start threads: the two
    // take about as long, the names mostly waiting on the driver.
    const auto read_index = [&volume] { return read_folder_index(volume); };
    std::future<std::optional<ntfs_folder_records>> reading;
    if (readable && beside) {
        try {
            reading = std::async(std::launch::async, read_index);
        } catch (const std::system_error&) {
            // No thread to be had: the index is read after the names instead.
        }
    }
    folder_names names;
    const bool named = names.read(fd);
    std::optional<ntfs_folder_records> index;
    if (readable) index = reading.valid() ? reading.get() : read_index();
    if (!named) {
        // readdir reads the folder again, and tells what failed.
        ::rewinddir(dir);
        return out;
    }
    if (index) out.index = from_index(std::move(*index), names, ntfs);
    if (out.index) return out;
    names.collate(upcase_of(readable ? &volume : nullptr, fd));
    out.names = std::move(names);
    return out;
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
