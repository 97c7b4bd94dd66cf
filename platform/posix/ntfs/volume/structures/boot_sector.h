// An NTFS volume's boot sector: where the volume's layout begins. Its bytes are outside
// input: the sizes it gives are checked to hold together before any is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace platform::posix {

// What the boot sector says of the volume's layout.
struct ntfs_geometry {
    std::uint32_t sector_size = 0;
    std::uint32_t cluster_size = 0;  // 256 bytes to 2 MiB
    std::uint64_t clusters = 0;  // on the volume
    std::uint64_t mft_lcn = 0;  // the cluster where the file record table begins
    std::uint32_t record_size = 0;  // of a file record: 512 bytes to 64 KiB
};

// The geometry of the boot sector `sector` (its first 512 bytes or more); none where
// it is not an NTFS boot sector whose sizes hold together. The two sizes it gives in
// clusters are a count of clusters where positive, and 2^-n bytes where negative.
std::optional<ntfs_geometry> decode_ntfs_boot_sector(std::span<const std::uint8_t> sector);

}  // namespace platform::posix
