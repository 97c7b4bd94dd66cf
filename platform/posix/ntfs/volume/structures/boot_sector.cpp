#include "platform/posix/ntfs/volume/structures/boot_sector.h"

#include <cstring>

#include "platform/posix/ntfs/volume/structures/bytes.h"
#include "platform/posix/ntfs/volume/structures/layout.h"

namespace platform::posix {

namespace {

namespace layout = ntfs_layout;

constexpr bool power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Windows formats clusters of up to 2 MiB, and records of 1 or 4 KiB; 64 KiB bounds
// what a record may claim.
constexpr std::uint32_t largest_cluster = 2u << 20;
constexpr std::uint32_t smallest_record = 512;
constexpr std::uint32_t largest_record = 64u << 10;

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

}  // namespace platform::posix
