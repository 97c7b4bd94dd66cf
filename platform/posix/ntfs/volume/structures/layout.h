// NTFS's on-disk structures that a folder's index is read through: their field
// offsets in one place, named as Microsoft's own documentation of the format names
// them. Every number is little-endian; every offset is from the start of the
// structure named.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::posix::ntfs_layout {

// Multi-sector structures (file records, index buffers) are checked and mended in
// strides of this many bytes, whatever the volume's sector size.
inline constexpr std::size_t update_sequence_stride = 512;

// The volume's first sector: its BIOS parameter block and what NTFS adds to it.
namespace boot_sector {
inline constexpr std::size_t oem_id = 0x03;  // "NTFS    "
inline constexpr std::size_t bytes_per_sector = 0x0B;  // 16 bits
inline constexpr std::size_t sectors_per_cluster = 0x0D;  // 8 bits: a count, or 2^(256 - n) above 0x80
inline constexpr std::size_t total_sectors = 0x28;  // 64 bits
inline constexpr std::size_t mft_start_lcn = 0x30;  // 64 bits
inline constexpr std::size_t clusters_per_file_record_segment = 0x40;  // signed 8 bits: clusters, or 2^-n bytes
inline constexpr std::size_t clusters_per_index_buffer = 0x44;  // the same encoding
inline constexpr std::size_t size = 512;
}  // namespace boot_sector

// MULTI_SECTOR_HEADER, at the start of every file record and index buffer.
namespace multi_sector_header {
inline constexpr std::size_t signature = 0x00;  // 32 bits
inline constexpr std::size_t update_sequence_array_offset = 0x04;  // 16 bits
inline constexpr std::size_t update_sequence_array_size = 0x06;  // 16 bits: the check value and one per stride
inline constexpr std::uint32_t file_signature = 0x454C4946;  // "FILE"
inline constexpr std::uint32_t index_signature = 0x58444E49;  // "INDX"
}  // namespace multi_sector_header

// FILE_RECORD_SEGMENT_HEADER.
namespace file_record {
inline constexpr std::size_t sequence_number = 0x10;  // 16 bits
inline constexpr std::size_t first_attribute_offset = 0x14;  // 16 bits
inline constexpr std::size_t flags = 0x16;  // 16 bits
inline constexpr std::size_t first_free_byte = 0x18;  // 32 bits: the bytes in use
inline constexpr std::size_t bytes_available = 0x1C;  // 32 bits: the record's size
inline constexpr std::size_t base_file_record_segment = 0x20;  // 64 bits: 0 in a base record
inline constexpr std::size_t segment_number = 0x2C;  // 32 bits; only where the update sequence begins at 0x30 or later
inline constexpr std::size_t header_with_segment_number = 0x30;
inline constexpr std::uint16_t in_use = 0x0001;
inline constexpr std::uint16_t name_index_present = 0x0002;  // a folder
}  // namespace file_record

// ATTRIBUTE_RECORD_HEADER, and its resident and nonresident forms.
namespace attribute_record {
inline constexpr std::size_t type_code = 0x00;  // 32 bits
inline constexpr std::size_t record_length = 0x04;  // 32 bits
inline constexpr std::size_t form_code = 0x08;  // 8 bits: 0 resident, 1 nonresident
inline constexpr std::size_t name_length = 0x09;  // 8 bits, in UTF-16 units
inline constexpr std::size_t name_offset = 0x0A;  // 16 bits
inline constexpr std::size_t flags = 0x0C;  // 16 bits
inline constexpr std::size_t instance = 0x0E;  // 16 bits
inline constexpr std::size_t resident_value_length = 0x10;  // 32 bits
inline constexpr std::size_t resident_value_offset = 0x14;  // 16 bits
inline constexpr std::size_t resident_header_size = 0x18;
inline constexpr std::size_t lowest_vcn = 0x10;  // 64 bits
inline constexpr std::size_t highest_vcn = 0x18;  // 64 bits
inline constexpr std::size_t mapping_pairs_offset = 0x20;  // 16 bits
inline constexpr std::size_t allocated_length = 0x28;  // 64 bits; the first extent only
inline constexpr std::size_t file_size = 0x30;  // 64 bits; the first extent only
inline constexpr std::size_t valid_data_length = 0x38;  // 64 bits; the first extent only
inline constexpr std::size_t nonresident_header_size = 0x40;
inline constexpr std::uint8_t form_resident = 0;
inline constexpr std::uint8_t form_nonresident = 1;
// Compressed (the low byte), encrypted, sparse: none of these is allowed where an
// index or the file record table is stored.
inline constexpr std::uint16_t stored_otherwise = 0x00FF | 0x4000 | 0x8000;
inline constexpr std::uint32_t end_marker = 0xFFFFFFFF;
}  // namespace attribute_record

// Attribute type codes.
namespace attribute_type {
inline constexpr std::uint32_t attribute_list = 0x20;
inline constexpr std::uint32_t file_name = 0x30;
inline constexpr std::uint32_t data = 0x80;
inline constexpr std::uint32_t index_root = 0x90;
inline constexpr std::uint32_t index_allocation = 0xA0;
inline constexpr std::uint32_t bitmap = 0xB0;
}  // namespace attribute_type

// ATTRIBUTE_LIST_ENTRY, one per attribute of a file whose attributes spill out of its
// base record.
namespace attribute_list_entry {
inline constexpr std::size_t attribute_type_code = 0x00;  // 32 bits
inline constexpr std::size_t record_length = 0x04;  // 16 bits
inline constexpr std::size_t attribute_name_length = 0x06;  // 8 bits, in UTF-16 units
inline constexpr std::size_t attribute_name_offset = 0x07;  // 8 bits
inline constexpr std::size_t lowest_vcn = 0x08;  // 64 bits
inline constexpr std::size_t segment_reference = 0x10;  // 64 bits: the record that holds it
inline constexpr std::size_t size = 0x1A;  // without the name
}  // namespace attribute_list_entry

// INDEX_ROOT, the resident root of a folder's $I30 index, and the INDEX_HEADER
// within it and within each index buffer.
namespace index_root {
inline constexpr std::size_t indexed_attribute_type = 0x00;  // 32 bits: $FILE_NAME for $I30
inline constexpr std::size_t collation_rule = 0x04;  // 32 bits
inline constexpr std::size_t bytes_per_index_buffer = 0x08;  // 32 bits
inline constexpr std::size_t index_header = 0x10;
inline constexpr std::uint32_t collation_file_name = 1;
}  // namespace index_root

namespace index_header {
inline constexpr std::size_t first_index_entry = 0x00;  // 32 bits, from the header's start
inline constexpr std::size_t first_free_byte = 0x04;  // 32 bits, from the header's start: the entries end here
inline constexpr std::size_t bytes_available = 0x08;  // 32 bits
inline constexpr std::size_t flags = 0x0C;  // 8 bits
inline constexpr std::size_t size = 0x10;
inline constexpr std::uint8_t has_children = 0x01;  // index buffers below
}  // namespace index_header

// INDEX_ALLOCATION_BUFFER: one block of $INDEX_ALLOCATION.
namespace index_buffer {
inline constexpr std::size_t this_block = 0x10;  // 64 bits: the block's own VCN
inline constexpr std::size_t index_header = 0x18;
}  // namespace index_buffer

// INDEX_ENTRY of a $I30 index: a file reference, and a $FILE_NAME as its key.
namespace index_entry {
inline constexpr std::size_t file_reference = 0x00;  // 64 bits
inline constexpr std::size_t length = 0x08;  // 16 bits
inline constexpr std::size_t attribute_length = 0x0A;  // 16 bits: the key's
inline constexpr std::size_t flags = 0x0C;  // 16 bits
inline constexpr std::size_t key = 0x10;
inline constexpr std::size_t size = 0x10;
inline constexpr std::uint16_t node = 0x0001;  // the entry's last 8 bytes: the VCN of the buffer below
inline constexpr std::uint16_t end = 0x0002;  // the node's last entry, which has no key
}  // namespace index_entry

// FILE_NAME, with the DUPLICATED_INFORMATION that a directory query reports.
namespace file_name {
inline constexpr std::size_t parent_directory = 0x00;  // 64 bits
inline constexpr std::size_t creation_time = 0x08;  // 64 bits
inline constexpr std::size_t last_modification_time = 0x10;  // 64 bits
inline constexpr std::size_t last_change_time = 0x18;  // 64 bits
inline constexpr std::size_t last_access_time = 0x20;  // 64 bits
inline constexpr std::size_t allocated_length = 0x28;  // 64 bits
inline constexpr std::size_t file_size = 0x30;  // 64 bits
inline constexpr std::size_t file_attributes = 0x38;  // 32 bits
inline constexpr std::size_t reparse_point_tag = 0x3C;  // 32 bits: the packed EA size where not a reparse point
inline constexpr std::size_t file_name_length = 0x40;  // 8 bits, in UTF-16 units
inline constexpr std::size_t flags = 0x41;  // 8 bits: the name's namespace
inline constexpr std::size_t name = 0x42;
// The namespaces: a POSIX name, a Win32 name with a DOS name of its own elsewhere,
// the DOS name itself, and a name that is both.
inline constexpr std::uint8_t posix = 0;
inline constexpr std::uint8_t win32 = 1;
inline constexpr std::uint8_t dos = 2;
inline constexpr std::uint8_t win32_and_dos = 3;
// The index's marks of a folder and of a view index, which are not Windows' attributes.
inline constexpr std::uint32_t file_name_index_present = 0x10000000;
inline constexpr std::uint32_t view_index_present = 0x20000000;
}  // namespace file_name

// A file reference: the record's number in its low 48 bits, its sequence number above.
inline constexpr std::uint64_t segment_number_mask = 0x0000FFFFFFFFFFFF;

}  // namespace platform::posix::ntfs_layout
