// A file record of an NTFS volume and its attributes, a resident one's value copied and a
// nonresident one's runs decoded (mapping_pairs.h); every offset and length is checked
// against the record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/ntfs/volume/structures/mapping_pairs.h"

namespace platform::posix {

// One attribute of a file record; a resident one's value copied, a nonresident one's
// runs decoded.
struct ntfs_attribute {
    std::uint32_t type = 0;
    std::u16string name;
    std::uint16_t flags = 0;
    bool resident = true;
    std::vector<std::uint8_t> value;  // resident
    std::uint64_t lowest_vcn = 0;  // nonresident, and below
    std::uint64_t highest_vcn = 0;
    std::vector<ntfs_run> runs;
    std::uint64_t file_size = 0;  // the first extent's (lowest_vcn 0) only
};

// A file record, its update sequence applied.
struct ntfs_file_record {
    std::uint16_t sequence_number = 0;
    std::uint16_t flags = 0;
    std::uint64_t base_file_record = 0;  // a file reference; 0 in a base record
    std::optional<std::uint32_t> segment_number;  // where the record holds its own number
    std::vector<ntfs_attribute> attributes;
};

// The file record `record` (its update sequence applied) on a volume of `clusters`
// clusters; none where its header, an attribute or a run does not hold together.
std::optional<ntfs_file_record> decode_ntfs_file_record(std::span<const std::uint8_t> record, std::uint64_t clusters);

}  // namespace platform::posix
