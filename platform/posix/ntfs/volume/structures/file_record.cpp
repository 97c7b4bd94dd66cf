/*
 * Decodes the bytes of one file record into its header fields and its attributes.
 * decode_ntfs_file_record checks the header's sizes against the bytes given, then walks from the
 * first attribute to the end marker and hands decode_attribute the bytes of one attribute at a
 * time. A failure in one attribute refuses the whole record. Nothing here applies the update
 * sequence, so the caller must have done that before.
 */
#include "platform/posix/ntfs/volume/structures/file_record.h"

#include "platform/posix/ntfs/volume/structures/bytes.h"
#include "platform/posix/ntfs/volume/structures/layout.h"

namespace platform::posix {

namespace {

namespace layout = ntfs_layout;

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
        // Copied, so the attribute does not depend on the record's buffer.
        attribute.value.assign(value.begin(), value.end());
    } else if (form == record::form_nonresident) {
        attribute.resident = false;
        attribute.lowest_vcn = a.u64(record::lowest_vcn);
        attribute.highest_vcn = a.u64(record::highest_vcn);
        const std::size_t pairs_offset = a.u16(record::mapping_pairs_offset);
        // An attribute split over several records gives its size only in the piece that begins at
        // VCN 0; a later piece leaves the field unset.
        if (attribute.lowest_vcn == 0) attribute.file_size = a.u64(record::file_size);
        // Checked before the subspan below, which must not start past the end; the lower bound
        // keeps the runs from being read out of the header.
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

}  // namespace

std::optional<ntfs_file_record> decode_ntfs_file_record(std::span<const std::uint8_t> record, std::uint64_t clusters) {
    namespace header = layout::multi_sector_header;
    namespace file = layout::file_record;
    namespace attribute_record = layout::attribute_record;
    bounded_bytes b(record);
    ntfs_file_record out;
    const std::uint32_t signature = b.u32(header::signature);
    // The end of the update sequence array, whose entries take two bytes; attributes must not
    // begin before it.
    const std::size_t array_end =
        b.u16(header::update_sequence_array_offset) + 2 * std::size_t{b.u16(header::update_sequence_array_size)};
    out.sequence_number = b.u16(file::sequence_number);
    const std::size_t first_attribute = b.u16(file::first_attribute_offset);
    out.flags = b.u16(file::flags);
    const std::size_t in_use = b.u32(file::first_free_byte);
    const std::size_t available = b.u32(file::bytes_available);
    out.base_file_record = b.u64(file::base_file_record_segment);
    // Where the array begins earlier, the header is the shorter one without a record number, and
    // those bytes belong to something else.
    if (b.u16(header::update_sequence_array_offset) >= file::header_with_segment_number)
        out.segment_number = b.u32(file::segment_number);
    // Reads that failed above gave 0, so no value is relied on before this check. Past it,
    // first_attribute < in_use <= record.size() holds, which the loop builds on.
    if (b.failed() || signature != header::file_signature || available != record.size() || in_use > record.size() ||
        first_attribute % 8 != 0 || first_attribute < array_end || first_attribute >= in_use)
        return std::nullopt;
    // Each attribute takes 24 bytes at least: the loop ends within the bytes in use.
    for (std::size_t at = first_attribute;;) {
        const std::uint32_t type = b.u32(at);
        // The type must lie within the bytes in use, not merely within the record, so attributes
        // that reach in_use without an end marker are refused.
        if (b.failed() || at + 4 > in_use) return std::nullopt;
        if (type == attribute_record::end_marker) break;
        const std::size_t length = b.u32(at + attribute_record::record_length);
        // The least length makes the walk advance, and `in_use - at` cannot wrap, because the
        // check above left at least 4 bytes.
        if (b.failed() || length < attribute_record::resident_header_size || length % 8 != 0 || length > in_use - at)
            return std::nullopt;
        std::optional<ntfs_attribute> attribute = decode_attribute(record.subspan(at, length), clusters);
        if (!attribute) return std::nullopt;
        out.attributes.push_back(std::move(*attribute));
        at += length;
    }
    return out;
}

}  // namespace platform::posix
