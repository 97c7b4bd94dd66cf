// Mapping pairs, from bytes laid out as the format lays them, and runs that do not
// hold together refused.
#include "platform/posix/ntfs/volume/structures/mapping_pairs.h"

#include <gtest/gtest.h>

#include "tests/ntfs_volume_builder.h"

namespace {

TEST(ntfs_mapping_pairs, runs_as_the_pairs_give_them) {
    using run = platform::posix::ntfs_run;
    // A header byte's low four bits count the length bytes and its high four the offset bytes:
    // 0x21 0x18 0x34 0x56 is a length of 0x18 at cluster 0x5634. Offsets are signed and added to
    // the last stored run's cluster, so 0xF0 after 0x40 gives 0x30. Lengths are signed too: 0x80
    // in one byte would be -128, hence the 0x80 0x00.
    struct {
        const char* row;
        std::vector<std::uint8_t> pairs;
        std::uint64_t lowest, highest;
        std::vector<run> runs;
    } cases[] = {
        {"one run: 0x18 clusters at 0x5634", {0x21, 0x18, 0x34, 0x56, 0x00}, 0, 0x17, {{0, 0x18, 0x5634, false}}},
        {"a second run before the first: a negative delta",
         {0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00},
         0,
         0x17,
         {{0, 0x10, 0x40, false}, {0x10, 0x08, 0x30, false}}},
        {"a sparse run keeps the last cluster for the next delta",
         {0x11, 0x04, 0x20, 0x01, 0x04, 0x11, 0x04, 0x10, 0x00},
         0,
         0x0B,
         {{0, 4, 0x20, false}, {4, 4, 0, true}, {8, 4, 0x30, false}}},
        {"a later extent counts from its lowest VCN", {0x11, 0x02, 0x50, 0x00}, 0x40, 0x41, {{0x40, 2, 0x50, false}}},
        {"a length whose top bit is set takes a byte more",
         {0x12, 0x80, 0x00, 0x05, 0x00},
         0,
         0x7F,
         {{0, 0x80, 5, false}}},
        {"a highest VCN of 0 is not checked", {0x11, 0x03, 0x05, 0x00}, 0, 0, {{0, 3, 5, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const auto runs = platform::posix::decode_mapping_pairs(c.pairs, c.lowest, c.highest, 0x10000);
        ASSERT_TRUE(runs);
        ASSERT_EQ(runs->size(), c.runs.size());
        for (std::size_t i = 0; i < runs->size(); ++i) {
            EXPECT_EQ((*runs)[i].vcn, c.runs[i].vcn) << i;
            EXPECT_EQ((*runs)[i].length, c.runs[i].length) << i;
            EXPECT_EQ((*runs)[i].sparse, c.runs[i].sparse) << i;
            // The decoder leaves a sparse run's cluster at 0, which stands for no place on the
            // volume.
            if (!c.runs[i].sparse) {
                EXPECT_EQ((*runs)[i].lcn, c.runs[i].lcn) << i;
            }
        }
    }
}

TEST(ntfs_mapping_pairs, refuses_runs_that_do_not_hold_together) {
    // The extents start at VCN 0, so a run of 4 clusters matches a highest VCN of 3, and those
    // rows fail for their own damage, not for coverage. 0xE0 is -0x20, before cluster 0. The
    // offset 0xFE 0xFF 0x00 is 0xFFFE, its third byte keeping it positive, and only 2 of the
    // 0x10000 clusters are left there for a run of 4.
    struct {
        const char* row;
        std::vector<std::uint8_t> pairs;
        std::uint64_t highest;
    } cases[] = {
        {"no end", {0x11, 0x04, 0x20}, 3},
        {"nothing at all", {}, 3},
        {"a pair cut short", {0x21, 0x04, 0x20}, 3},
        {"a length of 0", {0x11, 0x00, 0x20, 0x00}, 3},
        {"a negative length", {0x11, 0xFF, 0x20, 0x00}, 3},
        {"no length bytes", {0x10, 0x20, 0x00}, 3},
        {"nine length bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x00}, 3},
        {"a cluster before the volume", {0x11, 0x04, 0xE0, 0x00}, 3},
        {"a run past the volume's end", {0x31, 0x04, 0xFE, 0xFF, 0x00, 0x00}, 3},
        {"fewer clusters than the VCNs say", {0x11, 0x04, 0x20, 0x00}, 7},
        {"more clusters than the VCNs say", {0x11, 0x08, 0x20, 0x00}, 3},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(platform::posix::decode_mapping_pairs(c.pairs, 0, c.highest, 0x10000)) << c.row;
}

}  // namespace
