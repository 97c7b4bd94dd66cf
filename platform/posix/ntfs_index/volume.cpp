#include "platform/posix/ntfs_index/volume.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/ntfs_index/bytes.h"
#include "platform/posix/ntfs_index/layout.h"

namespace platform::posix {

namespace {

namespace layout = ntfs_layout;

constexpr bool power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Windows formats clusters of up to 2 MiB, and records of 1 or 4 KiB; 64 KiB bounds
// what a record may claim.
constexpr std::uint32_t largest_cluster = 2u << 20;
constexpr std::uint32_t smallest_record = 512;
constexpr std::uint32_t largest_record = 64u << 10;
// Windows keeps an attribute list within 256 KiB; the extension records one file's
// list may name are bounded too, far above what a fragmented index needs.
constexpr std::uint64_t largest_attribute_list = 256u << 10;
constexpr std::size_t largest_extension_count = 4096;
constexpr std::size_t largest_run_count = std::size_t{1} << 20;

// A size the boot sector gives in clusters: a count of them where positive, 2^-n
// bytes where negative; 0 where neither is a power of two within bounds.
std::uint32_t clusters_or_bytes(std::uint8_t code, std::uint32_t cluster_size) {
    const auto value = static_cast<std::int8_t>(code);
    std::uint64_t size = 0;
    if (value > 0)
        size = static_cast<std::uint64_t>(value) * cluster_size;
    else if (value < 0 && -value < 32)
        size = std::uint64_t{1} << -value;
    if (!power_of_two(size) || size < smallest_record || size > largest_record) return 0;
    return static_cast<std::uint32_t>(size);
}

std::u16string units_of(std::span<const std::uint8_t> bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return units;
}

// The signed number of `width` (1 to 8) bytes at the start of `bytes`.
std::int64_t signed_number(std::span<const std::uint8_t> bytes, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i > 0; --i) v = v << 8 | bytes[i - 1];
    if (width < 8 && (bytes[width - 1] & 0x80) != 0) v |= ~std::uint64_t{0} << (8 * width);
    return static_cast<std::int64_t>(v);
}

std::optional<ntfs_attribute> decode_attribute(std::span<const std::uint8_t> bytes, std::uint64_t clusters) {
    namespace record = layout::attribute_record;
    bounded_bytes a(bytes);
    ntfs_attribute attribute;
    attribute.type = a.u32(record::type_code);
    const std::uint8_t form = a.u8(record::form_code);
    const std::size_t name_length = a.u8(record::name_length);
    const std::size_t name_offset = a.u16(record::name_offset);
    attribute.flags = a.u16(record::flags);
    attribute.name = units_of(a.span(name_offset, 2 * name_length));
    if (form == record::form_resident) {
        const std::size_t value_length = a.u32(record::resident_value_length);
        const std::size_t value_offset = a.u16(record::resident_value_offset);
        const std::span<const std::uint8_t> value = a.span(value_offset, value_length);
        attribute.value.assign(value.begin(), value.end());
    } else if (form == record::form_nonresident) {
        attribute.resident = false;
        attribute.lowest_vcn = a.u64(record::lowest_vcn);
        attribute.highest_vcn = a.u64(record::highest_vcn);
        const std::size_t pairs_offset = a.u16(record::mapping_pairs_offset);
        if (attribute.lowest_vcn == 0) attribute.file_size = a.u64(record::file_size);
        if (a.failed() || pairs_offset < record::nonresident_header_size || pairs_offset > bytes.size())
            return std::nullopt;
        std::optional<std::vector<ntfs_run>> runs =
            decode_mapping_pairs(bytes.subspan(pairs_offset), attribute.lowest_vcn, attribute.highest_vcn, clusters);
        if (!runs) return std::nullopt;
        attribute.runs = std::move(*runs);
    } else {
        return std::nullopt;
    }
    if (a.failed()) return std::nullopt;
    return attribute;
}

// The unnamed $DATA extent of `record` that begins at `lowest_vcn`.
const ntfs_attribute* data_extent(const ntfs_file_record& record, std::uint64_t lowest_vcn) {
    for (const ntfs_attribute& attribute : record.attributes)
        if (attribute.type == layout::attribute_type::data && attribute.name.empty() && !attribute.resident &&
            attribute.lowest_vcn == lowest_vcn)
            return &attribute;
    return nullptr;
}

// Appends the runs of `extent` to `runs`, which must end where it begins.
bool append_extent(std::vector<ntfs_run>& runs, const ntfs_attribute& extent) {
    const std::uint64_t end = runs.empty() ? 0 : runs.back().vcn + runs.back().length;
    if (extent.lowest_vcn != end) return false;
    runs.insert(runs.end(), extent.runs.begin(), extent.runs.end());
    return true;
}

}  // namespace

std::optional<ntfs_geometry> decode_ntfs_boot_sector(std::span<const std::uint8_t> sector) {
    namespace boot = layout::boot_sector;
    bounded_bytes b(sector);
    const std::span<const std::uint8_t> oem = b.span(boot::oem_id, 8);
    const std::uint32_t sector_size = b.u16(boot::bytes_per_sector);
    const std::uint8_t cluster_code = b.u8(boot::sectors_per_cluster);
    const std::uint64_t total_sectors = b.u64(boot::total_sectors);
    const std::uint64_t mft_lcn = b.u64(boot::mft_start_lcn);
    const std::uint8_t record_code = b.u8(boot::clusters_per_file_record_segment);
    if (b.failed() || std::memcmp(oem.data(), "NTFS    ", 8) != 0) return std::nullopt;
    if (!power_of_two(sector_size) || sector_size < 256 || sector_size > 4096) return std::nullopt;
    // Up to 128 sectors a cluster as a count; larger clusters as 2^(256 - n) sectors.
    std::uint64_t sectors_per_cluster = 0;
    if (cluster_code <= 0x80)
        sectors_per_cluster = cluster_code;
    else if (256 - cluster_code <= 21)
        sectors_per_cluster = std::uint64_t{1} << (256 - cluster_code);
    if (!power_of_two(sectors_per_cluster)) return std::nullopt;
    const std::uint64_t cluster_size = sectors_per_cluster * sector_size;
    if (cluster_size > largest_cluster) return std::nullopt;
    // The volume's bytes must be countable: every run's offset is then too.
    if (total_sectors > (std::uint64_t{1} << 62) / sector_size) return std::nullopt;
    ntfs_geometry g;
    g.sector_size = sector_size;
    g.cluster_size = static_cast<std::uint32_t>(cluster_size);
    g.clusters = total_sectors / sectors_per_cluster;
    g.mft_lcn = mft_lcn;
    g.record_size = clusters_or_bytes(record_code, g.cluster_size);
    if (g.record_size == 0 || g.clusters == 0 || mft_lcn >= g.clusters) return std::nullopt;
    // The first record must lie on the volume.
    if (g.record_size > (g.clusters - mft_lcn) * g.cluster_size) return std::nullopt;
    return g;
}

bool apply_update_sequence(std::span<std::uint8_t> record, std::uint32_t signature) {
    namespace header = layout::multi_sector_header;
    constexpr std::size_t stride = layout::update_sequence_stride;
    bounded_bytes b(record);
    const std::uint32_t found = b.u32(header::signature);
    const std::size_t array_offset = b.u16(header::update_sequence_array_offset);
    const std::size_t array_size = b.u16(header::update_sequence_array_size);
    if (b.failed() || found != signature || record.empty() || record.size() % stride != 0) return false;
    const std::size_t strides = record.size() / stride;
    // The array lies in the first stride, after the header and before its check value.
    if (array_size != strides + 1 || array_offset % 2 != 0 || array_offset < header::update_sequence_array_size + 2 ||
        array_offset + 2 * array_size > stride - 2)
        return false;
    const std::uint16_t check = b.u16(array_offset);
    for (std::size_t i = 0; i < strides; ++i)
        if (b.u16((i + 1) * stride - 2) != check) return false;
    for (std::size_t i = 0; i < strides; ++i) {
        const std::size_t end = (i + 1) * stride - 2, held = array_offset + 2 * (i + 1);
        record[end] = record[held];
        record[end + 1] = record[held + 1];
    }
    return true;
}

std::optional<std::vector<ntfs_run>> decode_mapping_pairs(std::span<const std::uint8_t> pairs, std::uint64_t lowest_vcn,
                                                          std::uint64_t highest_vcn, std::uint64_t clusters) {
    std::vector<ntfs_run> runs;
    std::uint64_t vcn = lowest_vcn;
    std::int64_t lcn = 0;
    // Each pair takes two bytes at least: the loop ends within the span.
    for (std::size_t at = 0;;) {
        if (at >= pairs.size()) return std::nullopt;
        const std::uint8_t header = pairs[at++];
        if (header == 0) break;
        const std::size_t length_bytes = header & 0x0F, offset_bytes = header >> 4;
        if (length_bytes == 0 || length_bytes > 8 || offset_bytes > 8) return std::nullopt;
        if (pairs.size() - at < length_bytes + offset_bytes) return std::nullopt;
        const std::int64_t length = signed_number(pairs.subspan(at), length_bytes);
        at += length_bytes;
        if (length <= 0) return std::nullopt;
        ntfs_run run{vcn, static_cast<std::uint64_t>(length), 0, offset_bytes == 0};
        if (!run.sparse) {
            const std::int64_t delta = signed_number(pairs.subspan(at), offset_bytes);
            at += offset_bytes;
            if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0) return std::nullopt;
            run.lcn = static_cast<std::uint64_t>(lcn);
            if (run.lcn >= clusters || run.length > clusters - run.lcn) return std::nullopt;
        }
        if (__builtin_add_overflow(vcn, run.length, &vcn)) return std::nullopt;
        runs.push_back(run);
    }
    // The extent ends at its highest VCN (a highest VCN of 0 is not checked, as other
    // readers of the format accept it).
    if (highest_vcn != 0 && vcn != highest_vcn + 1) return std::nullopt;
    if (runs.empty() && highest_vcn + 1 != lowest_vcn) return std::nullopt;
    return runs;
}

std::optional<ntfs_file_record> decode_ntfs_file_record(std::span<const std::uint8_t> record, std::uint64_t clusters) {
    namespace header = layout::multi_sector_header;
    namespace file = layout::file_record;
    namespace attribute_record = layout::attribute_record;
    bounded_bytes b(record);
    ntfs_file_record out;
    const std::uint32_t signature = b.u32(header::signature);
    const std::size_t array_end =
        b.u16(header::update_sequence_array_offset) + 2 * std::size_t{b.u16(header::update_sequence_array_size)};
    out.sequence_number = b.u16(file::sequence_number);
    const std::size_t first_attribute = b.u16(file::first_attribute_offset);
    out.flags = b.u16(file::flags);
    const std::size_t in_use = b.u32(file::first_free_byte);
    const std::size_t available = b.u32(file::bytes_available);
    out.base_file_record = b.u64(file::base_file_record_segment);
    if (b.u16(header::update_sequence_array_offset) >= file::header_with_segment_number)
        out.segment_number = b.u32(file::segment_number);
    if (b.failed() || signature != header::file_signature || available != record.size() || in_use > record.size() ||
        first_attribute % 8 != 0 || first_attribute < array_end || first_attribute >= in_use)
        return std::nullopt;
    // Each attribute takes 24 bytes at least: the loop ends within the bytes in use.
    for (std::size_t at = first_attribute;;) {
        const std::uint32_t type = b.u32(at);
        if (b.failed() || at + 4 > in_use) return std::nullopt;
        if (type == attribute_record::end_marker) break;
        const std::size_t length = b.u32(at + attribute_record::record_length);
        if (b.failed() || length < attribute_record::resident_header_size || length % 8 != 0 || length > in_use - at)
            return std::nullopt;
        std::optional<ntfs_attribute> attribute = decode_attribute(record.subspan(at, length), clusters);
        if (!attribute) return std::nullopt;
        out.attributes.push_back(std::move(*attribute));
        at += length;
    }
    return out;
}

std::optional<std::vector<ntfs_attribute_list_entry>> decode_attribute_list(std::span<const std::uint8_t> value) {
    namespace entry = layout::attribute_list_entry;
    std::vector<ntfs_attribute_list_entry> entries;
    bounded_bytes b(value);
    // Each entry takes 26 bytes at least: the loop ends within the value.
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = b.u16(at + entry::record_length);
        if (b.failed() || length < entry::size || length > value.size() - at) return std::nullopt;
        bounded_bytes e(value.subspan(at, length));
        ntfs_attribute_list_entry out;
        out.type = e.u32(entry::attribute_type_code);
        const std::size_t name_length = e.u8(entry::attribute_name_length);
        const std::size_t name_offset = e.u8(entry::attribute_name_offset);
        out.lowest_vcn = e.u64(entry::lowest_vcn);
        out.segment_reference = e.u64(entry::segment_reference);
        out.name = units_of(e.span(name_offset, 2 * name_length));
        if (e.failed()) return std::nullopt;
        entries.push_back(std::move(out));
        at += length;
    }
    return entries;
}

ntfs_volume_fault read_ntfs_stream(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                   std::span<const ntfs_run> runs, std::uint64_t offset, std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
        std::uint64_t at = 0;
        if (cluster_size == 0 || __builtin_add_overflow(offset, done, &at)) return ntfs_volume_fault::damaged;
        const std::uint64_t vcn = at / cluster_size, within = at % cluster_size;
        auto run = std::upper_bound(runs.begin(), runs.end(), vcn,
                                    [](std::uint64_t v, const ntfs_run& r) { return v < r.vcn; });
        if (run == runs.begin()) return ntfs_volume_fault::damaged;
        --run;
        if (vcn - run->vcn >= run->length || run->sparse) return ntfs_volume_fault::damaged;
        // The runs lie on the volume, whose bytes a 64-bit count holds.
        const std::uint64_t left = (run->length - (vcn - run->vcn)) * cluster_size - within;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, left));
        if (!read((run->lcn + (vcn - run->vcn)) * cluster_size + within, out.subspan(done, n)))
            return ntfs_volume_fault::unreadable;
        done += n;
    }
    return ntfs_volume_fault::none;
}

ntfs_volume_fault read_ntfs_attribute_value(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                            const ntfs_attribute& attribute, std::uint64_t largest,
                                            std::vector<std::uint8_t>& out) {
    if (attribute.resident) {
        if (attribute.value.size() > largest) return ntfs_volume_fault::too_large;
        out = attribute.value;
        return ntfs_volume_fault::none;
    }
    if (attribute.lowest_vcn != 0 || (attribute.flags & layout::attribute_record::stored_otherwise) != 0)
        return ntfs_volume_fault::damaged;
    if (attribute.file_size > largest) return ntfs_volume_fault::too_large;
    out.assign(static_cast<std::size_t>(attribute.file_size), 0);
    return read_ntfs_stream(read, cluster_size, attribute.runs, 0, out);
}

ntfs_volume_fault open_ntfs_mft(const ntfs_volume_reader& read, ntfs_mft& out) {
    std::vector<std::uint8_t> sector(layout::boot_sector::size);
    if (!read(0, sector)) return ntfs_volume_fault::unreadable;
    const std::optional<ntfs_geometry> geometry = decode_ntfs_boot_sector(sector);
    if (!geometry) return ntfs_volume_fault::not_ntfs;
    out = ntfs_mft{*geometry, {}, 0};
    // Record 0, $MFT's own, opens the table's first run.
    std::vector<std::uint8_t> bytes(geometry->record_size);
    if (!read(geometry->mft_lcn * geometry->cluster_size, bytes)) return ntfs_volume_fault::unreadable;
    if (!apply_update_sequence(bytes, layout::multi_sector_header::file_signature)) return ntfs_volume_fault::damaged;
    const std::optional<ntfs_file_record> own = decode_ntfs_file_record(bytes, geometry->clusters);
    if (!own || (own->flags & layout::file_record::in_use) == 0 || own->base_file_record != 0 ||
        own->segment_number.value_or(0) != 0)
        return ntfs_volume_fault::damaged;
    const ntfs_attribute* first = data_extent(*own, 0);
    if (first == nullptr || (first->flags & layout::attribute_record::stored_otherwise) != 0 ||
        !append_extent(out.runs, *first))
        return ntfs_volume_fault::damaged;
    const std::uint64_t data_size = first->file_size;
    // A table too fragmented for one record: its attribute list names the extension
    // records that hold the later runs, which the runs known so far reach.
    for (const ntfs_attribute& attribute : own->attributes) {
        if (attribute.type != layout::attribute_type::attribute_list) continue;
        std::vector<std::uint8_t> value;
        if (const ntfs_volume_fault fault =
                read_ntfs_attribute_value(read, geometry->cluster_size, attribute, largest_attribute_list, value);
            fault != ntfs_volume_fault::none)
            return fault;
        const std::optional<std::vector<ntfs_attribute_list_entry>> entries = decode_attribute_list(value);
        if (!entries) return ntfs_volume_fault::damaged;
        const std::uint64_t own_reference = std::uint64_t{own->sequence_number} << 48;
        for (const ntfs_attribute_list_entry& entry : *entries) {
            if (entry.type != layout::attribute_type::data || !entry.name.empty() || entry.lowest_vcn == 0) continue;
            const std::uint64_t number = entry.segment_reference & layout::segment_number_mask;
            ntfs_file_record extension;
            if (number == 0) {
                extension = *own;
            } else {
                // Records reached so far: a record the runs do not reach yet is damage.
                if (out.runs.empty()) return ntfs_volume_fault::damaged;
                out.records = out.runs.back().vcn + out.runs.back().length;
                out.records = out.records * geometry->cluster_size / geometry->record_size;
                if (const ntfs_volume_fault fault = read_ntfs_record(read, out, number, extension);
                    fault != ntfs_volume_fault::none)
                    return fault;
                // As a folder's: one that holds no number of its own could be any record.
                if ((extension.flags & layout::file_record::in_use) == 0 ||
                    extension.base_file_record != own_reference || (own->segment_number && !extension.segment_number))
                    return ntfs_volume_fault::damaged;
            }
            const ntfs_attribute* extent = data_extent(extension, entry.lowest_vcn);
            if (extent == nullptr || !append_extent(out.runs, *extent)) return ntfs_volume_fault::damaged;
        }
    }
    out.records = data_size / geometry->record_size;
    return ntfs_volume_fault::none;
}

ntfs_volume_fault read_ntfs_record(const ntfs_volume_reader& read, const ntfs_mft& mft, std::uint64_t number,
                                   ntfs_file_record& out) {
    if (number >= mft.records) return ntfs_volume_fault::damaged;
    std::vector<std::uint8_t> bytes(mft.geometry.record_size);
    if (const ntfs_volume_fault fault =
            read_ntfs_stream(read, mft.geometry.cluster_size, mft.runs, number * mft.geometry.record_size, bytes);
        fault != ntfs_volume_fault::none)
        return fault;
    if (!apply_update_sequence(bytes, layout::multi_sector_header::file_signature)) return ntfs_volume_fault::damaged;
    std::optional<ntfs_file_record> record = decode_ntfs_file_record(bytes, mft.geometry.clusters);
    if (!record || (record->segment_number && *record->segment_number != (number & 0xFFFFFFFF)))
        return ntfs_volume_fault::damaged;
    out = std::move(*record);
    return ntfs_volume_fault::none;
}

ntfs_volume_fault read_ntfs_attributes(const ntfs_volume_reader& read, const ntfs_mft& mft, std::uint64_t number,
                                       std::span<const std::uint32_t> types, std::u16string_view name,
                                       ntfs_file_record& base, std::vector<ntfs_attribute>& out) {
    if (const ntfs_volume_fault fault = read_ntfs_record(read, mft, number, base); fault != ntfs_volume_fault::none)
        return fault;
    if ((base.flags & layout::file_record::in_use) == 0 || base.base_file_record != 0)
        return ntfs_volume_fault::not_the_folder;
    out.clear();
    std::size_t runs = 0;
    // Only what is asked for is kept, within a bound on runs: extension records are the
    // volume's word, and each may hold thousands of runs.
    const auto keep = [&](const std::vector<ntfs_attribute>& attributes) {
        for (const ntfs_attribute& attribute : attributes) {
            if (attribute.name != name || std::find(types.begin(), types.end(), attribute.type) == types.end())
                continue;
            runs += attribute.runs.size();
            if (runs > largest_run_count) return false;
            out.push_back(attribute);
        }
        return true;
    };
    if (!keep(base.attributes)) return ntfs_volume_fault::too_large;
    const auto list = std::find_if(base.attributes.begin(), base.attributes.end(), [](const ntfs_attribute& a) {
        return a.type == layout::attribute_type::attribute_list;
    });
    if (list == base.attributes.end()) return ntfs_volume_fault::none;
    std::vector<std::uint8_t> value;
    if (const ntfs_volume_fault fault =
            read_ntfs_attribute_value(read, mft.geometry.cluster_size, *list, largest_attribute_list, value);
        fault != ntfs_volume_fault::none)
        return fault;
    const std::optional<std::vector<ntfs_attribute_list_entry>> entries = decode_attribute_list(value);
    if (!entries) return ntfs_volume_fault::damaged;
    const std::uint64_t base_reference = number | std::uint64_t{base.sequence_number} << 48;
    std::vector<std::uint64_t> segments;
    for (const ntfs_attribute_list_entry& entry : *entries) {
        const std::uint64_t segment = entry.segment_reference & layout::segment_number_mask;
        if (segment != number) segments.push_back(segment);
    }
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
    if (segments.size() > largest_extension_count) return ntfs_volume_fault::too_large;
    for (const std::uint64_t segment : segments) {
        ntfs_file_record extension;
        if (const ntfs_volume_fault fault = read_ntfs_record(read, mft, segment, extension);
            fault != ntfs_volume_fault::none)
            return fault;
        // A record that does not hold its own number could be any record, the same one
        // read under many numbers.
        if ((extension.flags & layout::file_record::in_use) == 0 || extension.base_file_record != base_reference ||
            (base.segment_number && !extension.segment_number))
            return ntfs_volume_fault::damaged;
        if (!keep(extension.attributes)) return ntfs_volume_fault::too_large;
    }
    return ntfs_volume_fault::none;
}

}  // namespace platform::posix
