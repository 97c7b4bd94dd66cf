#include "platform/posix/ntfs/volume/folder.h"

#include <algorithm>
#include <chrono>

#include "platform/posix/entry/record.h"
#include "platform/posix/ntfs/volume/structures/layout.h"

namespace platform::posix {

namespace {

namespace layout = ntfs_layout;

// Whether a name as the index holds it (UTF-16) is a name as the listing has it (wide
// units): the same units, exactly.
bool same_units(std::u16string_view a, std::wstring_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, wchar_t y) {
        return static_cast<std::uint32_t>(x) == static_cast<std::uint32_t>(y);
    });
}

// FNV-1a over a name's units from `key`, the same for a name held as UTF-16 and as wide
// units, its bits mixed at the end so that the low ones, which pick the bucket, depend
// on all of them.
template <class Units>
std::size_t hash_of(const Units& name, std::uint64_t key) {
    std::uint64_t h = 14695981039346656037u ^ key;
    for (const auto unit : name) {
        h ^= static_cast<std::uint32_t>(unit);
        h *= 1099511628211u;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

}  // namespace

DWORD ntfs_query_attributes(std::uint32_t file_attributes) {
    const bool folder = (file_attributes & layout::file_name::file_name_index_present) != 0;
    DWORD word =
        file_attributes & ~(layout::file_name::file_name_index_present | layout::file_name::view_index_present);
    if (folder) word |= FILE_ATTRIBUTE_DIRECTORY;
    return word == 0 ? FILE_ATTRIBUTE_NORMAL : word;
}

void ntfs_folder_records::add(const ntfs_file_name_key& key, std::uint64_t node) {
    entry e{key.creation_time,
            key.last_modification_time,
            key.last_access_time,
            key.file_size,
            key.file_reference,
            key.file_attributes,
            key.reparse_point_tag,
            static_cast<std::uint32_t>(names_.size()),
            0,
            static_cast<std::uint32_t>(node),
            static_cast<std::uint8_t>(key.name.size()),
            0,
            key.name_space};
    names_ += key.name;
    (key.name_space == layout::file_name::dos ? dos_ : entries_).push_back(e);
}

void ntfs_folder_records::finish() {
    // A counting sort by node, each node's records kept in the index's order. The walk
    // bounds the buffers, so the nodes' numbers are bounded too.
    std::uint32_t nodes = 0;
    for (const entry& e : entries_) nodes = std::max(nodes, e.node + 1);
    std::vector<std::uint32_t> first(nodes + 1, 0);
    for (const entry& e : entries_) ++first[e.node + 1];
    for (std::uint32_t n = 0; n < nodes; ++n) first[n + 1] += first[n];
    order_.resize(entries_.size());
    for (std::uint32_t i = 0; i < entries_.size(); ++i) order_[first[entries_[i].node]++] = i;
    const auto by_reference = [](const entry& a, const entry& b) { return a.file_reference < b.file_reference; };
    std::sort(dos_.begin(), dos_.end(), by_reference);
    // A Win32 name's short name is the DOS name of the same file; a name that is both
    // (Win32 and DOS) is its own, and a POSIX name has none.
    for (entry& e : entries_) {
        if (e.name_space != layout::file_name::win32) continue;
        const auto dos = std::lower_bound(dos_.begin(), dos_.end(), e, by_reference);
        if (dos == dos_.end() || dos->file_reference != e.file_reference) continue;
        e.short_name_at = dos->name_at;
        e.short_name_length = dos->name_length;
    }
}

std::optional<ntfs_folder_records::place> ntfs_folder_records::position(std::wstring_view name, std::uint32_t hint) {
    if (hint < order_.size() && same_units(name_of(entries_[order_[hint]]), name)) return place{hint, order_[hint]};
    // Open addressing at no more than half full: a probe ends at an empty bucket.
    if (buckets_.empty()) {
        // A key no volume can know beforehand: the moment, and where the table lies.
        hash_key_ = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    reinterpret_cast<std::uintptr_t>(this);
        std::size_t size = 2;
        while (size < 2 * entries_.size()) size *= 2;
        buckets_.assign(size, 0);
        for (std::uint32_t i = 0; i < order_.size(); ++i) {
            std::size_t at = hash_of(name_of(entries_[order_[i]]), hash_key_) & (size - 1);
            while (buckets_[at] != 0) at = (at + 1) & (size - 1);
            buckets_[at] = i + 1;
        }
    }
    for (std::size_t at = hash_of(name, hash_key_) & (buckets_.size() - 1); buckets_[at] != 0;
         at = (at + 1) & (buckets_.size() - 1)) {
        const std::uint32_t listed = buckets_[at] - 1;
        if (same_units(name_of(entries_[order_[listed]]), name)) return place{listed, order_[listed]};
    }
    return std::nullopt;
}

WIN32_FIND_DATAW ntfs_folder_records::record(std::uint32_t indexed) const {
    const entry& e = entries_[indexed];
    WIN32_FIND_DATAW data{};
    // An NTFS name holds at most 255 units: it fits whole.
    const std::u16string_view name = name_of(e);
    std::copy(name.begin(), name.end(), data.cFileName);
    data.dwFileAttributes = ntfs_query_attributes(e.file_attributes);
    set_file_size(e.file_size, data);
    data.ftCreationTime = held_filetime(e.creation_time);
    data.ftLastAccessTime = held_filetime(e.last_access_time);
    data.ftLastWriteTime = held_filetime(e.last_write_time);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) data.dwReserved0 = e.reparse_point_tag;
    if (e.short_name_length != 0) {
        const std::u16string_view units(names_.data() + e.short_name_at, e.short_name_length);
        set_alternate_file_name(std::wstring(units.begin(), units.end()), data);
    }
    return data;
}

ntfs_volume_fault read_ntfs_folder(const ntfs_volume_reader& read, std::uint64_t number, const ntfs_walk_bounds& bounds,
                                   ntfs_folder_records& out) {
    ntfs_mft mft;
    if (const ntfs_volume_fault fault = open_ntfs_mft(read, mft); fault != ntfs_volume_fault::none) return fault;
    if (number >= mft.records) return ntfs_volume_fault::not_the_folder;
    ntfs_file_record base;
    std::vector<ntfs_attribute> attributes;
    constexpr std::uint32_t i30_types[] = {layout::attribute_type::index_root, layout::attribute_type::index_allocation,
                                           layout::attribute_type::bitmap};
    if (const ntfs_volume_fault fault = read_ntfs_attributes(read, mft, number, i30_types, u"$I30", base, attributes);
        fault != ntfs_volume_fault::none)
        return fault;
    // A record that does not hold its own number cannot be told to be the one asked for.
    if ((base.flags & layout::file_record::name_index_present) == 0 || !base.segment_number)
        return ntfs_volume_fault::not_the_folder;
    ntfs_index_streams streams;
    if (const ntfs_volume_fault fault = ntfs_index_streams_of(read, mft.geometry.cluster_size, attributes, streams);
        fault != ntfs_volume_fault::none)
        return fault;
    if (const ntfs_volume_fault fault =
            walk_ntfs_index(read, mft.geometry.cluster_size, streams, bounds,
                            [&out](const ntfs_file_name_key& key, std::uint64_t node) { out.add(key, node); });
        fault != ntfs_volume_fault::none)
        return fault;
    out.finish();
    return ntfs_volume_fault::none;
}

ntfs_volume_fault read_ntfs_upcase(const ntfs_volume_reader& read, std::optional<ntfs_upcase_table>& out) {
    constexpr std::uint64_t upcase_record = 10;
    ntfs_mft mft;
    if (const ntfs_volume_fault fault = open_ntfs_mft(read, mft); fault != ntfs_volume_fault::none) return fault;
    if (upcase_record >= mft.records) return ntfs_volume_fault::damaged;
    ntfs_file_record base;
    std::vector<ntfs_attribute> data;
    constexpr std::uint32_t types[] = {layout::attribute_type::data};
    if (const ntfs_volume_fault fault = read_ntfs_attributes(read, mft, upcase_record, types, u"", base, data);
        fault != ntfs_volume_fault::none)
        return fault == ntfs_volume_fault::not_the_folder ? ntfs_volume_fault::damaged : fault;
    if (data.size() != 1 || base.segment_number.value_or(upcase_record) != upcase_record)
        return ntfs_volume_fault::damaged;
    std::vector<std::uint8_t> bytes;
    if (const ntfs_volume_fault fault =
            read_ntfs_attribute_value(read, mft.geometry.cluster_size, data[0], 2 * ntfs_upcase_table::units, bytes);
        fault != ntfs_volume_fault::none)
        return fault;
    out = ntfs_upcase_table::decode(bytes);
    return out ? ntfs_volume_fault::none : ntfs_volume_fault::damaged;
}

}  // namespace platform::posix
