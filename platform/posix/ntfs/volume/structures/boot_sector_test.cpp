// The boot sector in its encodings, from bytes laid out as the format lays them, and
// those a volume holds that do not hold together refused.
#include "platform/posix/ntfs/volume/structures/boot_sector.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/ntfs_volume_builder.h"

namespace {

// The defaults make a volume that the decoder accepts: 8 sectors of 512 bytes give 4 KiB clusters,
// and 2048 sectors give 256 of them, with the table at cluster 4. A row therefore names only the
// fields it changes.
struct boot_fields {
    const char* oem = "NTFS    ";
    std::uint16_t sector_size = 512;
    std::uint8_t sectors_per_cluster = 8;
    std::uint64_t total_sectors = 2048;
    std::uint64_t mft_lcn = 4;
    std::uint8_t record_code = 0xF6;  // 2^10 bytes
};

// Lays the fields into an otherwise zeroed sector. The offsets are written out as numbers and not
// taken from the decoder's layout constants, so a wrong constant there makes these tests fail.
std::vector<std::uint8_t> boot_sector(const boot_fields& f) {
    std::vector<std::uint8_t> out(512, 0);
    // Copies exactly 8 bytes without the closing zero, so a name given in a row must have 8
    // characters.
    std::memcpy(out.data() + 3, f.oem, 8);
    ntfs_builder::put(out, 0x0B, f.sector_size, 2);
    ntfs_builder::put(out, 0x0D, f.sectors_per_cluster, 1);
    ntfs_builder::put(out, 0x28, f.total_sectors, 8);
    ntfs_builder::put(out, 0x30, f.mft_lcn, 8);
    ntfs_builder::put(out, 0x40, f.record_code, 1);
    return out;
}

// The expected cluster count is the sectors divided by the sectors in a cluster. For the code 0xF8
// that is 2^8 = 256 sectors, or 128 KiB, and 65536 / 256 = 256 clusters. The larger cluster sizes
// come with more sectors, so that cluster 4, where the table begins, still lies on the volume.
TEST(ntfs_boot_sector, sizes_in_both_encodings) {
    struct {
        const char* row;
        boot_fields fields;
        std::uint32_t cluster_size, record_size;
        std::uint64_t clusters;
    } cases[] = {
        {"4 KiB clusters, 1 KiB records as 2^-10", {}, 4096, 1024, 256},
        {"4 KiB sectors, one sector a cluster, 4 KiB records",
         {.sector_size = 4096, .sectors_per_cluster = 1, .total_sectors = 300, .record_code = 0xF4},
         4096,
         4096,
         300},
        {"64 KiB clusters: 128 sectors, the largest count",
         {.sectors_per_cluster = 0x80, .total_sectors = 1 << 16},
         65536,
         1024,
         512},
        {"128 KiB clusters: 2^(256 - 0xF8) sectors",
         {.sectors_per_cluster = 0xF8, .total_sectors = 1 << 16},
         131072,
         1024,
         256},
        {"2 MiB clusters: 2^(256 - 0xF4) sectors",
         {.sectors_per_cluster = 0xF4, .total_sectors = 1 << 16},
         2u << 20,
         1024,
         16},
        {"a record given as clusters: one 1 KiB cluster",
         {.sectors_per_cluster = 2, .record_code = 1},
         1024,
         1024,
         1024},
        {"a record given as clusters: four 1 KiB clusters",
         {.sectors_per_cluster = 2, .record_code = 4},
         1024,
         4096,
         1024},
        {"a partial last cluster is not counted", {.total_sectors = 2047}, 4096, 1024, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const auto g = platform::posix::decode_ntfs_boot_sector(boot_sector(c.fields));
        // Ends the test where nothing was decoded, as the lines below look into the result.
        ASSERT_TRUE(g);
        EXPECT_EQ(g->sector_size, c.fields.sector_size);
        EXPECT_EQ(g->cluster_size, c.cluster_size);
        EXPECT_EQ(g->record_size, c.record_size);
        EXPECT_EQ(g->clusters, c.clusters);
        EXPECT_EQ(g->mft_lcn, c.fields.mft_lcn);
    }
}

// Rows change a second field only where the first needs it. With 0xF3 a cluster is 2^13 sectors,
// or 4 MiB, and the raised sector count still gives 128 clusters, so the cluster size alone is
// refused. The table at cluster 256 is the first position past 256 clusters, and 7 sectors do not
// fill one cluster of 8.
TEST(ntfs_boot_sector, refuses_what_does_not_hold_together) {
    struct {
        const char* row;
        boot_fields fields;
    } cases[] = {
        {"another file system's name", {.oem = "MSDOS5.0"}},
        {"a sector of 300 bytes", {.sector_size = 300}},
        {"a sector of 8 KiB", {.sector_size = 8192}},
        {"no sectors a cluster", {.sectors_per_cluster = 0}},
        {"3 sectors a cluster", {.sectors_per_cluster = 3}},
        {"4 MiB clusters", {.sectors_per_cluster = 0xF3, .total_sectors = 1 << 20}},
        {"a record size of 0", {.record_code = 0}},
        {"records of 256 bytes, smaller than a stride", {.record_code = 0xF8}},
        {"records of 128 KiB", {.record_code = 0xEF}},
        {"records of 3 clusters", {.sectors_per_cluster = 2, .record_code = 3}},
        {"the table past the volume's end", {.mft_lcn = 256}},
        {"no clusters at all", {.total_sectors = 7}},
        {"more bytes than a count holds", {.total_sectors = ~std::uint64_t{0}}},
    };
    for (const auto& c : cases) EXPECT_FALSE(platform::posix::decode_ntfs_boot_sector(boot_sector(c.fields))) << c.row;
    // These 64 bytes end just before offset 0x40, where the record size code lies.
    EXPECT_FALSE(platform::posix::decode_ntfs_boot_sector(std::vector<std::uint8_t>(0x40, 0))) << "cut short";
}

}  // namespace
