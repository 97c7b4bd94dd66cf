// The attribute list of an NTFS file whose attributes spill into extension records:
// which record holds each attribute.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::posix {

// One entry of an attribute list: an attribute of the file and the record that holds it.
struct ntfs_attribute_list_entry {
    std::uint32_t type = 0;
    std::u16string name;
    std::uint64_t lowest_vcn = 0;
    std::uint64_t segment_reference = 0;  // a file reference
};

// The entries of the attribute list `value`; none where one does not fit.
std::optional<std::vector<ntfs_attribute_list_entry>> decode_attribute_list(std::span<const std::uint8_t> value);

}  // namespace platform::posix
