// The file record table read back from volumes laid out in memory, also fragmented and
// spilling into an extension record, and tables that do not hold together refused.
#include "platform/posix/ntfs/volume/mft.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/ntfs_volume_builder.h"

namespace {

using platform::posix::ntfs_volume_fault;
namespace layout = platform::posix::ntfs_layout;

// The folder's record read back through the table, however the table lies.
TEST(ntfs_mft, finds_a_record_also_in_a_fragmented_table) {
    // The rows vary only the layout options, so one set of checks serves them all. Where the table
    // lies in pieces, a record is found only if its number is mapped through the right run.
    struct {
        const char* row;
        ntfs_builder::options options;
    } cases[] = {
        {"one run", {}},
        {"a cluster a run, out of order", {.cluster_size = 1024, .mft_in_pieces = true}},
        {"records of two clusters that lie apart", {.cluster_size = 512, .mft_in_pieces = true}},
        {"its later runs in an extension record",
         {.cluster_size = 1024, .folder = 20, .mft_in_pieces = true, .mft_list = true}},
        {"4 KiB records on 4 KiB sectors", {.sector_size = 4096, .record_size = 4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ntfs_builder::volume v = ntfs_builder::build({{{u"a"}}}, c.options);
        platform::posix::ntfs_mft mft;
        ASSERT_EQ(platform::posix::open_ntfs_mft(v.reader(), mft), ntfs_volume_fault::none);
        // Record numbers start at 0, so a table that holds record 20 counts at least 21 records.
        EXPECT_GE(mft.records, c.options.folder + 1);
        platform::posix::ntfs_file_record record;
        // A failure ends the test here, since the checks below would otherwise read a record that
        // was not filled in.
        ASSERT_EQ(platform::posix::read_ntfs_record(v.reader(), mft, c.options.folder, record),
                  ntfs_volume_fault::none);
        // The number stored in the record itself shows that the right place was read: a run taken
        // in the wrong order would give another record, or none.
        EXPECT_EQ(record.segment_number, c.options.folder);
        EXPECT_EQ(record.flags, layout::file_record::in_use | layout::file_record::name_index_present);
        // `records` is a count, so the last number in the table is one less, and this is the first
        // number to be refused.
        EXPECT_EQ(platform::posix::read_ntfs_record(v.reader(), mft, mft.records, record), ntfs_volume_fault::damaged)
            << "a record past the table";
    }
}

TEST(ntfs_mft, refuses_a_table_that_does_not_hold_together) {
    // Every row starts from the layout with an attribute list, because opening the table then
    // reads the extension record as well as record 0, and damage to either can show.
    const ntfs_builder::options fragmented{.cluster_size = 1024, .folder = 20, .mft_in_pieces = true, .mft_list = true};
    struct {
        const char* row;
        std::function<void(ntfs_builder::volume&)> damage;
        ntfs_volume_fault fault;
    } cases[] = {
        {"no boot sector", [](ntfs_builder::volume& v) { v.bytes[3] = 'X'; }, ntfs_volume_fault::not_ntfs},
        {"record 0 torn", [](ntfs_builder::volume& v) { v.bytes[v.mft_at + 510] ^= 0xFF; }, ntfs_volume_fault::damaged},
        {"the extension record naming another file its base",
         [](ntfs_builder::volume& v) {
             // Only the low byte of the file reference changes, so it names record 5 as its base,
             // while the list that leads here belongs to record 0.
             v.bytes[v.mft_extension_at + layout::file_record::base_file_record_segment] = 5;
         },
         ntfs_volume_fault::damaged},
        {"record 0 naming another number",
         [](ntfs_builder::volume& v) { v.bytes[v.mft_at + layout::file_record::segment_number] = 9; },
         ntfs_volume_fault::damaged},
        {"the extension record no longer in use",
         [](ntfs_builder::volume& v) { v.bytes[v.mft_extension_at + layout::file_record::flags] = 0; },
         ntfs_volume_fault::damaged},
        {"the volume cut short", [](ntfs_builder::volume& v) { v.bytes.resize(v.mft_at + 100); },
         ntfs_volume_fault::unreadable},
    };
    for (const auto& c : cases) {
        // Built afresh for each row, so that one row's damage does not reach the next; the reader
        // is taken only after the damage is done.
        ntfs_builder::volume v = ntfs_builder::build({{{u"a"}}}, fragmented);
        c.damage(v);
        platform::posix::ntfs_mft mft;
        EXPECT_EQ(platform::posix::open_ntfs_mft(v.reader(), mft), c.fault) << c.row;
    }
}

}  // namespace
