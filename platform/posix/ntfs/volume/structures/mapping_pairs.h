// The mapping pairs of a nonresident attribute on an NTFS volume: its runs of clusters,
// each pair's length and offset checked against the pairs' bytes and the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::posix {

// One run of a nonresident attribute: `length` clusters from `vcn` on, at cluster
// `lcn` of the volume, or none stored (sparse).
struct ntfs_run {
    std::uint64_t vcn = 0;
    std::uint64_t length = 0;
    std::uint64_t lcn = 0;
    bool sparse = false;
};

// The runs of the mapping pairs `pairs` of an attribute extent covering the VCNs
// `lowest_vcn` to `highest_vcn`, on a volume of `clusters` clusters; none where a pair
// does not fit, a length is not positive, a run lies off the volume, or the runs do
// not cover exactly those VCNs.
std::optional<std::vector<ntfs_run>> decode_mapping_pairs(std::span<const std::uint8_t> pairs, std::uint64_t lowest_vcn,
                                                          std::uint64_t highest_vcn, std::uint64_t clusters);

}  // namespace platform::posix
