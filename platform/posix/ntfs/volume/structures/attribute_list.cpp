/*
 * Splits the value of an attribute list into its entries, stepping by the length that each entry
 * gives. One entry that does not fit refuses the whole list, so a caller does not work from part
 * of it; an empty value gives an empty list.
 */
#include "platform/posix/ntfs/volume/structures/attribute_list.h"

#include "platform/posix/ntfs/volume/structures/bytes.h"
#include "platform/posix/ntfs/volume/structures/layout.h"

namespace platform::posix {

namespace {

namespace layout = ntfs_layout;

}  // namespace

std::optional<std::vector<ntfs_attribute_list_entry>> decode_attribute_list(std::span<const std::uint8_t> value) {
    namespace entry = layout::attribute_list_entry;
    std::vector<ntfs_attribute_list_entry> entries;
    bounded_bytes b(value);
    // Each entry takes 26 bytes at least: the loop ends within the value.
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = b.u16(at + entry::record_length);
        if (b.failed() || length < entry::size || length > value.size() - at) return std::nullopt;
        // Reads within this entry alone, so a name that runs past the entry fails even where the
        // value goes on.
        bounded_bytes e(value.subspan(at, length));
        ntfs_attribute_list_entry out;
        out.type = e.u32(entry::attribute_type_code);
        const std::size_t name_length = e.u8(entry::attribute_name_length);
        const std::size_t name_offset = e.u8(entry::attribute_name_offset);
        out.lowest_vcn = e.u64(entry::lowest_vcn);
        out.segment_reference = e.u64(entry::segment_reference);
        // The length counts UTF-16 units, hence two bytes for each.
        out.name = units_of(e.span(name_offset, 2 * name_length));
        if (e.failed()) return std::nullopt;
        entries.push_back(std::move(out));
        at += length;
    }
    return entries;
}

}  // namespace platform::posix
