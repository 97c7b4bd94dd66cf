/*
 * Checks a multi-sector record and mends it in place. The header says where the array lies and how
 * many entries it has; once both fit the record's size, each stride's last two bytes are compared
 * with the check value, then replaced by those the array holds.
 */
#include "platform/posix/ntfs/volume/structures/update_sequence.h"

#include "platform/posix/ntfs/volume/structures/bytes.h"
#include "platform/posix/ntfs/volume/structures/layout.h"

namespace platform::posix {

namespace {

namespace layout = ntfs_layout;

}  // namespace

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
    // A loop of its own, before any write, so a refused record is left unchanged.
    for (std::size_t i = 0; i < strides; ++i)
        if (b.u16((i + 1) * stride - 2) != check) return false;
    for (std::size_t i = 0; i < strides; ++i) {
        // With the array at 0x30, the first stride's end at 510 is filled from 0x32 and the
        // second's at 1022 from 0x34.
        const std::size_t end = (i + 1) * stride - 2, held = array_offset + 2 * (i + 1);
        record[end] = record[held];
        record[end + 1] = record[held + 1];
    }
    return true;
}

}  // namespace platform::posix
