// A small NTFS volume laid out in memory, for the tests of the index reader and its
// fuzzer: a boot sector, a file record table, and one folder whose index tree the
// caller shapes, each multi-sector record protected by its update sequence as a
// volume holds it. Where each structure lies is kept, so that a test can damage it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix/ntfs/volume/mft.h"
#include "platform/posix/ntfs/volume/structures/layout.h"

namespace ntfs_builder {

namespace layout = platform::posix::ntfs_layout;

// One key of the folder's index.
struct key {
    std::u16string name{};
    std::uint8_t name_space = layout::file_name::win32_and_dos;
    std::uint64_t reference = 0;  // 0: the builder gives each key a record of its own
    std::uint32_t attributes = 0x20;
    std::uint64_t created = 0, written = 0, accessed = 0, size = 0;
    std::uint32_t tag = 0;
};

// A node of the index: its keys, and where it has any, the node below each key and
// one more below its end entry. `slack`: entries written after the end entry, outside
// the bytes in use, as a deleted file's entry survives.
struct node {
    std::vector<key> keys{};
    std::vector<node> below{};
    std::vector<key> slack{};
};

struct options {
    std::uint32_t sector_size = 512;
    std::uint32_t cluster_size = 4096;
    std::uint32_t record_size = 1024;
    std::uint32_t buffer_size = 4096;
    std::uint64_t folder = 5;  // the folder's record number
    // The table's records as Windows lays it; fewer, down to the folder's and 2 more, for a small image.
    std::uint64_t records = 24;
    bool mft_in_pieces = false;  // $MFT's data a cluster a run, the later runs before the first on the volume
    bool mft_list = false;  // ... and its later runs in an extension record its attribute list names
    bool folder_list = false;  // the folder's allocation and bitmap in an extension record its list names
    bool extension_without_number = false;  // ... that record laid out as NTFS 3.0 lays one, holding no number
    bool allocation_in_pieces = false;  // the allocation a cluster a run, in reverse order on the volume
    std::vector<node> free_buffers{};  // buffers after the tree's, which the bitmap marks free
    std::vector<std::uint8_t> upcase{};  // where given, $UpCase's value: record 10's unnamed $DATA, nonresident
};

struct volume {
    std::vector<std::uint8_t> bytes;
    std::uint64_t mft_at = 0;  // byte offsets on the volume
    std::uint64_t mft_extension_at = 0;  // where the table spills into an extension record
    std::uint64_t folder_at = 0;
    std::uint64_t root_at = 0;  // the folder's INDEX_ROOT value, where its record lies in one piece
    std::vector<std::uint64_t> buffer_at;  // the tree's buffers in pre-order, then the free ones
    std::vector<std::uint64_t> buffer_vcn;
    std::uint64_t reads = 0;

    platform::posix::ntfs_volume_reader reader() {
        return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
            ++reads;
            if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
            std::memcpy(out.data(), bytes.data() + offset, out.size());
            return true;
        };
    }
};

inline void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v, std::size_t width) {
    if (out.size() < at + width) out.resize(at + width);
    for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

inline std::vector<std::uint8_t> file_name_key(const key& k) {
    namespace name = layout::file_name;
    std::vector<std::uint8_t> out(name::name + 2 * k.name.size(), 0);
    put(out, name::parent_directory, 5, 8);
    put(out, name::creation_time, k.created, 8);
    put(out, name::last_modification_time, k.written, 8);
    put(out, name::last_change_time, k.written, 8);
    put(out, name::last_access_time, k.accessed, 8);
    put(out, name::allocated_length, (k.size + 4095) & ~std::uint64_t{4095}, 8);
    put(out, name::file_size, k.size, 8);
    put(out, name::file_attributes, k.attributes, 4);
    put(out, name::reparse_point_tag, k.tag, 4);
    put(out, name::file_name_length, k.name.size(), 1);
    put(out, name::flags, k.name_space, 1);
    for (std::size_t i = 0; i < k.name.size(); ++i) put(out, name::name + 2 * i, k.name[i], 2);
    return out;
}

// One index entry: a key (none for the end entry), and the VCN below where `child` is set.
inline std::vector<std::uint8_t> index_entry(const key* k, std::uint64_t reference, bool has_child,
                                             std::uint64_t child) {
    namespace entry = layout::index_entry;
    const std::vector<std::uint8_t> key_bytes = k ? file_name_key(*k) : std::vector<std::uint8_t>{};
    const std::size_t length = align8(entry::key + key_bytes.size()) + (has_child ? 8 : 0);
    std::vector<std::uint8_t> out(length, 0);
    put(out, entry::file_reference, k ? reference : 0, 8);
    put(out, entry::length, length, 2);
    put(out, entry::attribute_length, key_bytes.size(), 2);
    put(out, entry::flags, (has_child ? entry::node : 0) | (k ? 0 : entry::end), 2);
    std::copy(key_bytes.begin(), key_bytes.end(), out.begin() + entry::key);
    if (has_child) put(out, length - 8, child, 8);
    return out;
}

// The mapping pairs of runs given as (lcn, length), from VCN 0 on.
inline std::vector<std::uint8_t> mapping_pairs(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
    const auto width = [](std::int64_t v) {
        std::size_t n = 1;
        while (n < 8 && (v < -(std::int64_t{1} << (8 * n - 1)) || v >= (std::int64_t{1} << (8 * n - 1)))) ++n;
        return n;
    };
    std::vector<std::uint8_t> out;
    std::int64_t previous = 0;
    for (const auto& [lcn, length] : runs) {
        const std::int64_t delta = static_cast<std::int64_t>(lcn) - previous;
        const std::size_t length_bytes = width(static_cast<std::int64_t>(length)), offset_bytes = width(delta);
        const std::size_t at = out.size();
        out.push_back(static_cast<std::uint8_t>(offset_bytes << 4 | length_bytes));
        put(out, at + 1, length, length_bytes);
        put(out, at + 1 + length_bytes, static_cast<std::uint64_t>(delta), offset_bytes);
        previous = static_cast<std::int64_t>(lcn);
    }
    out.push_back(0);
    return out;
}

// Puts the update sequence over a multi-sector record: the check value at the end of
// each 512-byte stride, the bytes it covers in the array at `array_offset`.
inline void protect(std::span<std::uint8_t> record, std::size_t array_offset, std::uint16_t check = 1) {
    constexpr std::size_t stride = layout::update_sequence_stride;
    const std::size_t strides = record.size() / stride;
    record[array_offset] = static_cast<std::uint8_t>(check);
    record[array_offset + 1] = static_cast<std::uint8_t>(check >> 8);
    for (std::size_t i = 0; i < strides; ++i) {
        const std::size_t end = (i + 1) * stride - 2, held = array_offset + 2 * (i + 1);
        record[held] = record[end];
        record[held + 1] = record[end + 1];
        record[end] = static_cast<std::uint8_t>(check);
        record[end + 1] = static_cast<std::uint8_t>(check >> 8);
    }
}

// An attribute: resident with `value`, or nonresident over `runs` of a stream of `size` bytes.
struct attribute {
    std::uint32_t type = 0;
    std::u16string name{};
    std::vector<std::uint8_t> value{};
    bool resident = true;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs{};  // (lcn, length), from `lowest_vcn` on
    std::uint64_t lowest_vcn = 0;
    std::uint64_t size = 0;
};

inline std::vector<std::uint8_t> attribute_bytes(const attribute& a) {
    namespace record = layout::attribute_record;
    const std::size_t header = a.resident ? record::resident_header_size : record::nonresident_header_size;
    const std::size_t name_at = header, after_name = align8(name_at + 2 * a.name.size());
    std::vector<std::uint8_t> body;
    std::uint64_t clusters = 0;
    if (a.resident) {
        body = a.value;
    } else {
        body = mapping_pairs(a.runs);
        for (const auto& run : a.runs) clusters += run.second;
    }
    const std::size_t length = align8(after_name + body.size());
    std::vector<std::uint8_t> out(length, 0);
    put(out, record::type_code, a.type, 4);
    put(out, record::record_length, length, 4);
    put(out, record::form_code, a.resident ? record::form_resident : record::form_nonresident, 1);
    put(out, record::name_length, a.name.size(), 1);
    put(out, record::name_offset, name_at, 2);
    for (std::size_t i = 0; i < a.name.size(); ++i) put(out, name_at + 2 * i, a.name[i], 2);
    if (a.resident) {
        put(out, record::resident_value_length, a.value.size(), 4);
        put(out, record::resident_value_offset, after_name, 2);
    } else {
        put(out, record::lowest_vcn, a.lowest_vcn, 8);
        put(out, record::highest_vcn, a.lowest_vcn + clusters - 1, 8);
        put(out, record::mapping_pairs_offset, after_name, 2);
        if (a.lowest_vcn == 0) {
            put(out, record::allocated_length, a.size, 8);
            put(out, record::file_size, a.size, 8);
            put(out, record::valid_data_length, a.size, 8);
        }
    }
    std::copy(body.begin(), body.end(), out.begin() + after_name);
    return out;
}

// A file record of `size` bytes holding `attributes`, protected; where each resident
// value lies in it into `value_at`, where given.
inline std::vector<std::uint8_t> file_record(std::uint32_t size, std::uint64_t number, std::uint16_t flags,
                                             std::uint64_t base, const std::vector<attribute>& attributes,
                                             std::vector<std::size_t>* value_at = nullptr, bool holds_number = true) {
    namespace file = layout::file_record;
    std::vector<std::uint8_t> out(size, 0);
    // A record of NTFS 3.0 has its update sequence at 0x2A, where 3.1 keeps its number.
    const std::size_t array_offset = holds_number ? file::header_with_segment_number : 0x2A;
    const std::size_t array_size = size / layout::update_sequence_stride + 1;
    put(out, layout::multi_sector_header::signature, layout::multi_sector_header::file_signature, 4);
    put(out, layout::multi_sector_header::update_sequence_array_offset, array_offset, 2);
    put(out, layout::multi_sector_header::update_sequence_array_size, array_size, 2);
    put(out, file::sequence_number, 1, 2);
    std::size_t at = align8(array_offset + 2 * array_size);
    put(out, file::first_attribute_offset, at, 2);
    put(out, file::flags, flags, 2);
    put(out, file::base_file_record_segment, base, 8);
    if (holds_number) put(out, file::segment_number, number, 4);
    for (const attribute& a : attributes) {
        const std::vector<std::uint8_t> bytes = attribute_bytes(a);
        if (at + bytes.size() + 8 > size) throw std::length_error("the attributes do not fit in the record");
        std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        if (value_at)
            value_at->push_back(at + (bytes[layout::attribute_record::resident_value_offset] |
                                      bytes[layout::attribute_record::resident_value_offset + 1] << 8));
        at += bytes.size();
    }
    put(out, at, layout::attribute_record::end_marker, 4);
    put(out, file::first_free_byte, at + 8, 4);
    put(out, file::bytes_available, size, 4);
    protect(out, array_offset);
    return out;
}

inline std::vector<std::uint8_t> attribute_list_entry(std::uint32_t type, const std::u16string& name,
                                                      std::uint64_t lowest_vcn, std::uint64_t reference) {
    namespace entry = layout::attribute_list_entry;
    const std::size_t length = align8(entry::size + 2 * name.size());
    std::vector<std::uint8_t> out(length, 0);
    put(out, entry::attribute_type_code, type, 4);
    put(out, entry::record_length, length, 2);
    put(out, entry::attribute_name_length, name.size(), 1);
    put(out, entry::attribute_name_offset, entry::size, 1);
    put(out, entry::lowest_vcn, lowest_vcn, 8);
    put(out, entry::segment_reference, reference, 8);
    for (std::size_t i = 0; i < name.size(); ++i) put(out, entry::size + 2 * i, name[i], 2);
    return out;
}

inline std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The byte of the volume that holds byte `stream` of a stream laid out over `runs`.
inline std::uint64_t stream_offset(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs,
                                   std::uint64_t stream, std::uint64_t cluster_size) {
    std::uint64_t first = 0;
    for (const auto& [lcn, length] : runs) {
        if (stream / cluster_size < first + length)
            return (lcn + stream / cluster_size - first) * cluster_size + stream % cluster_size;
        first += length;
    }
    throw std::out_of_range("past the stream's runs");
}

// The file record of $UpCase on every NTFS volume.
constexpr std::uint64_t ntfs_upcase_record = 10;

inline volume build(const node& root, const options& o = {}) {
    namespace type = layout::attribute_type;
    constexpr std::uint64_t mref_sequence = std::uint64_t{1} << 48;
    const std::u16string i30 = u"$I30";
    const std::uint64_t c = o.cluster_size;
    const std::uint64_t vcn_unit = o.buffer_size >= o.cluster_size ? o.cluster_size : 512;
    // The table's extension record where Windows puts it, among the first; the
    // folder's after the folder.
    const std::uint64_t records = std::max<std::uint64_t>(o.records, o.folder + 3);
    const std::uint64_t mft_extension = o.folder == 16 ? 17 : 16, folder_extension = records - 1;
    if (o.mft_list && mft_extension >= records) throw std::invalid_argument("no room for the table's extension record");
    std::uint64_t next_reference = records;

    // The tree's nodes below the root, in pre-order, then the free buffers.
    std::vector<const node*> buffers;
    const auto number_nodes = [&](const node& n, auto&& self) -> void {
        for (const node& child : n.below) {
            buffers.push_back(&child);
            self(child, self);
        }
    };
    number_nodes(root, number_nodes);
    const std::size_t tree_buffers = buffers.size();
    for (const node& n : o.free_buffers) buffers.push_back(&n);
    const auto vcn_of = [&](const node* n) {
        const auto at = std::find(buffers.begin(), buffers.end(), n) - buffers.begin();
        return static_cast<std::uint64_t>(at) * o.buffer_size / vcn_unit;
    };

    // The entries of a node, their children's VCNs in them, slack after the end.
    const auto node_entries = [&](const node& n, std::vector<std::uint8_t>& slack) {
        std::vector<std::vector<std::uint8_t>> parts;
        const bool inner = !n.below.empty();
        if (inner && n.below.size() != n.keys.size() + 1)
            throw std::invalid_argument("a node below each key and one more");
        for (std::size_t i = 0; i < n.keys.size(); ++i) {
            const std::uint64_t reference =
                n.keys[i].reference ? n.keys[i].reference : (next_reference++ | mref_sequence);
            parts.push_back(index_entry(&n.keys[i], reference, inner, inner ? vcn_of(&n.below[i]) : 0));
        }
        parts.push_back(index_entry(nullptr, 0, inner, inner ? vcn_of(&n.below.back()) : 0));
        std::vector<std::vector<std::uint8_t>> slack_parts;
        for (const key& k : n.slack) slack_parts.push_back(index_entry(&k, next_reference++ | mref_sequence, false, 0));
        slack = joined(slack_parts);
        return joined(parts);
    };

    volume v;
    // Clusters: the boot sector's, the table's, the allocation's.
    const std::uint64_t mft_clusters = (records * o.record_size + c - 1) / c;
    const std::uint64_t allocation_bytes = buffers.size() * std::uint64_t{o.buffer_size};
    const std::uint64_t allocation_clusters = (allocation_bytes + c - 1) / c;
    // In pieces: record 0 whole in the first run, as every formatter lays it, at
    // mft_lcn; each later cluster a run of its own, before it on the volume.
    const std::uint64_t first_run = std::max<std::uint64_t>(1, o.record_size / c);
    const std::uint64_t mft_lcn = 1 + (o.mft_in_pieces ? mft_clusters - first_run : 0);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mft_runs;
    if (o.mft_in_pieces) {
        mft_runs.push_back({mft_lcn, first_run});
        for (std::uint64_t i = first_run; i < mft_clusters; ++i) mft_runs.push_back({mft_lcn - 1 - (i - first_run), 1});
    } else {
        mft_runs.push_back({mft_lcn, mft_clusters});
    }
    const std::uint64_t allocation_lcn = 1 + mft_clusters;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> allocation_runs;
    if (o.allocation_in_pieces) {
        for (std::uint64_t i = 0; i < allocation_clusters; ++i)
            allocation_runs.push_back({allocation_lcn + allocation_clusters - 1 - i, 1});
    } else if (allocation_clusters > 0) {
        allocation_runs.push_back({allocation_lcn, allocation_clusters});
    }
    const std::uint64_t upcase_lcn = allocation_lcn + allocation_clusters;
    const std::uint64_t upcase_clusters = (o.upcase.size() + c - 1) / c;
    const std::uint64_t clusters = upcase_lcn + upcase_clusters + 1;
    v.bytes.assign(clusters * c, 0);

    // The boot sector.
    namespace boot = layout::boot_sector;
    const auto size_code = [&](std::uint64_t size) -> std::uint8_t {
        if (size >= c) return static_cast<std::uint8_t>(size / c);
        std::uint8_t shift = 0;
        while ((std::uint64_t{1} << shift) < size) ++shift;
        return static_cast<std::uint8_t>(-static_cast<int>(shift));
    };
    const std::uint64_t sectors_per_cluster = c / o.sector_size;
    std::uint8_t cluster_code = static_cast<std::uint8_t>(sectors_per_cluster);
    if (sectors_per_cluster > 128) {
        std::uint8_t shift = 0;
        while ((std::uint64_t{1} << shift) < sectors_per_cluster) ++shift;
        cluster_code = static_cast<std::uint8_t>(256 - shift);
    }
    std::memcpy(v.bytes.data() + boot::oem_id, "NTFS    ", 8);
    put(v.bytes, boot::bytes_per_sector, o.sector_size, 2);
    put(v.bytes, boot::sectors_per_cluster, cluster_code, 1);
    put(v.bytes, boot::total_sectors, clusters * sectors_per_cluster, 8);
    put(v.bytes, boot::mft_start_lcn, mft_lcn, 8);
    put(v.bytes, boot::clusters_per_file_record_segment, size_code(o.record_size), 1);
    put(v.bytes, boot::clusters_per_index_buffer, size_code(o.buffer_size), 1);
    put(v.bytes, 510, 0xAA55, 2);

    // The file record table. A record may span clusters that lie apart: it is written
    // a cluster's piece at a time.
    const auto write_stream = [&](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs,
                                  std::uint64_t stream, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const std::uint64_t n = std::min<std::uint64_t>(c - (stream + done) % c, bytes.size() - done);
            std::memcpy(v.bytes.data() + stream_offset(runs, stream + done, c), bytes.data() + done, n);
            done += n;
        }
    };
    const auto write_record = [&](std::uint64_t number, const std::vector<std::uint8_t>& bytes) {
        write_stream(mft_runs, number * o.record_size, bytes);
    };
    const std::uint16_t in_use = layout::file_record::in_use;
    attribute mft_data{type::data, u"", {}, false, mft_runs, 0, records * o.record_size};
    if (o.mft_list) {
        // Record 0 holds the runs that reach the extension record; the extension, the rest.
        std::size_t split = 0;
        std::uint64_t split_vcn = 0;
        while (split < mft_runs.size() && split_vcn <= (mft_extension + 1) * o.record_size / c)
            split_vcn += mft_runs[split++].second;
        if (split >= mft_runs.size()) throw std::invalid_argument("too few runs to split");
        attribute first = mft_data, rest = mft_data;
        first.runs.assign(mft_runs.begin(), mft_runs.begin() + static_cast<std::ptrdiff_t>(split));
        rest.runs.assign(mft_runs.begin() + static_cast<std::ptrdiff_t>(split), mft_runs.end());
        rest.lowest_vcn = split_vcn;
        attribute list{type::attribute_list, u"",
                       joined({attribute_list_entry(type::data, u"", 0, mref_sequence),
                               attribute_list_entry(type::data, u"", split_vcn, mft_extension | mref_sequence)})};
        write_record(0, file_record(o.record_size, 0, in_use, 0, {list, first}));
        // Mapping pairs are deltas from LCN 0 in every extent.
        write_record(mft_extension, file_record(o.record_size, mft_extension, in_use, mref_sequence, {rest}));
        v.mft_extension_at = stream_offset(mft_runs, mft_extension * o.record_size, c);
    } else {
        write_record(0, file_record(o.record_size, 0, in_use, 0, {mft_data}));
    }
    v.mft_at = stream_offset(mft_runs, 0, c);

    // The folder: its root, and where it has buffers, its allocation and bitmap.
    std::vector<std::uint8_t> root_slack;
    const std::vector<std::uint8_t> root_entries = node_entries(root, root_slack);
    std::vector<std::uint8_t> root_value(layout::index_root::index_header + layout::index_header::size, 0);
    put(root_value, layout::index_root::indexed_attribute_type, type::file_name, 4);
    put(root_value, layout::index_root::collation_rule, layout::index_root::collation_file_name, 4);
    put(root_value, layout::index_root::bytes_per_index_buffer, o.buffer_size, 4);
    put(root_value, 0x0C, o.buffer_size >= c ? o.buffer_size / c : o.buffer_size / 512, 1);
    const std::size_t in_use_bytes = layout::index_header::size + root_entries.size();
    put(root_value, layout::index_root::index_header + layout::index_header::first_index_entry,
        layout::index_header::size, 4);
    put(root_value, layout::index_root::index_header + layout::index_header::first_free_byte, in_use_bytes, 4);
    put(root_value, layout::index_root::index_header + layout::index_header::bytes_available,
        in_use_bytes + root_slack.size(), 4);
    put(root_value, layout::index_root::index_header + layout::index_header::flags,
        root.below.empty() ? 0 : layout::index_header::has_children, 1);
    root_value.insert(root_value.end(), root_entries.begin(), root_entries.end());
    root_value.insert(root_value.end(), root_slack.begin(), root_slack.end());

    std::vector<attribute> folder_attributes{{0x10, u"", std::vector<std::uint8_t>(0x48, 0)},
                                             {type::index_root, i30, root_value}};
    std::vector<attribute> spilled;
    if (!buffers.empty()) {
        std::vector<std::uint8_t> bitmap(std::max<std::size_t>(8, (buffers.size() + 7) / 8), 0);
        for (std::size_t i = 0; i < tree_buffers; ++i) bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        spilled.push_back({type::index_allocation, i30, {}, false, allocation_runs, 0, allocation_bytes});
        spilled.push_back({type::bitmap, i30, bitmap});
    }
    const std::uint16_t folder_flags = in_use | layout::file_record::name_index_present;
    const std::uint64_t folder_reference = o.folder | mref_sequence;
    if (o.folder_list && !spilled.empty()) {
        attribute list{type::attribute_list, u"",
                       joined({attribute_list_entry(0x10, u"", 0, folder_reference),
                               attribute_list_entry(type::index_root, i30, 0, folder_reference),
                               attribute_list_entry(type::index_allocation, i30, 0, folder_extension | mref_sequence),
                               attribute_list_entry(type::bitmap, i30, 0, folder_extension | mref_sequence)})};
        // In type order, as every writer keeps a record's attributes: after $STANDARD_INFORMATION.
        folder_attributes.insert(folder_attributes.begin() + 1, list);
        write_record(folder_extension, file_record(o.record_size, folder_extension, in_use, folder_reference, spilled,
                                                   nullptr, !o.extension_without_number));
    } else {
        folder_attributes.insert(folder_attributes.end(), spilled.begin(), spilled.end());
    }
    std::vector<std::size_t> value_at;
    write_record(o.folder, file_record(o.record_size, o.folder, folder_flags, 0, folder_attributes, &value_at));
    v.folder_at = stream_offset(mft_runs, o.folder * o.record_size, c);
    const auto root_attribute = std::find_if(folder_attributes.begin(), folder_attributes.end(),
                                             [](const attribute& a) { return a.type == type::index_root; });
    v.root_at = v.folder_at + value_at[static_cast<std::size_t>(root_attribute - folder_attributes.begin())];

    if (!o.upcase.empty()) {
        if (o.folder == ntfs_upcase_record) throw std::invalid_argument("the folder in $UpCase's record");
        const attribute data{type::data, u"", {}, false, {{upcase_lcn, upcase_clusters}}, 0, o.upcase.size()};
        write_record(ntfs_upcase_record, file_record(o.record_size, ntfs_upcase_record, in_use, 0, {data}));
        std::copy(o.upcase.begin(), o.upcase.end(), v.bytes.begin() + static_cast<std::ptrdiff_t>(upcase_lcn * c));
    }

    // The buffers, each where the allocation's runs put it.
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        std::vector<std::uint8_t> slack;
        const std::vector<std::uint8_t> entries = node_entries(*buffers[i], slack);
        std::vector<std::uint8_t> buffer(o.buffer_size, 0);
        const std::size_t array_offset = 0x28, array_size = o.buffer_size / 512 + 1;
        const std::size_t first = align8(array_offset + 2 * array_size) - layout::index_buffer::index_header;
        const std::size_t header = layout::index_buffer::index_header;
        if (header + first + entries.size() + slack.size() > o.buffer_size)
            throw std::length_error("the node does not fit in a buffer");
        put(buffer, 0, layout::multi_sector_header::index_signature, 4);
        put(buffer, 4, array_offset, 2);
        put(buffer, 6, array_size, 2);
        put(buffer, layout::index_buffer::this_block, vcn_of(buffers[i]), 8);
        put(buffer, header + layout::index_header::first_index_entry, first, 4);
        put(buffer, header + layout::index_header::first_free_byte, first + entries.size(), 4);
        put(buffer, header + layout::index_header::bytes_available, o.buffer_size - header, 4);
        put(buffer, header + layout::index_header::flags, buffers[i]->below.empty() ? 0 : 1, 1);
        std::copy(entries.begin(), entries.end(), buffer.begin() + static_cast<std::ptrdiff_t>(header + first));
        std::copy(slack.begin(), slack.end(),
                  buffer.begin() + static_cast<std::ptrdiff_t>(header + first + entries.size()));
        protect(buffer, array_offset);
        const std::uint64_t stream = i * std::uint64_t{o.buffer_size};
        write_stream(allocation_runs, stream, buffer);
        v.buffer_at.push_back(stream_offset(allocation_runs, stream, c));
        v.buffer_vcn.push_back(vcn_of(buffers[i]));
    }
    return v;
}

}  // namespace ntfs_builder
