// The volume's own structures: the boot sector in its encodings, the update sequence,
// mapping pairs, file records and attribute lists, each from bytes laid out as the
// format lays them, and those a volume holds that do not hold together refused; and
// the file record table read back from volumes laid out in memory, also fragmented
// and spilling into an extension record.
#include "platform/posix/ntfs_index/volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/ntfs_volume_builder.h"

namespace {

using platform::posix::ntfs_volume_fault;
namespace layout = platform::posix::ntfs_layout;

struct boot_fields {
    const char* oem = "NTFS    ";
    std::uint16_t sector_size = 512;
    std::uint8_t sectors_per_cluster = 8;
    std::uint64_t total_sectors = 2048;
    std::uint64_t mft_lcn = 4;
    std::uint8_t record_code = 0xF6;  // 2^10 bytes
};

std::vector<std::uint8_t> boot_sector(const boot_fields& f) {
    std::vector<std::uint8_t> out(512, 0);
    std::memcpy(out.data() + 3, f.oem, 8);
    ntfs_builder::put(out, 0x0B, f.sector_size, 2);
    ntfs_builder::put(out, 0x0D, f.sectors_per_cluster, 1);
    ntfs_builder::put(out, 0x28, f.total_sectors, 8);
    ntfs_builder::put(out, 0x30, f.mft_lcn, 8);
    ntfs_builder::put(out, 0x40, f.record_code, 1);
    return out;
}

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
        ASSERT_TRUE(g);
        EXPECT_EQ(g->sector_size, c.fields.sector_size);
        EXPECT_EQ(g->cluster_size, c.cluster_size);
        EXPECT_EQ(g->record_size, c.record_size);
        EXPECT_EQ(g->clusters, c.clusters);
        EXPECT_EQ(g->mft_lcn, c.fields.mft_lcn);
    }
}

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
    EXPECT_FALSE(platform::posix::decode_ntfs_boot_sector(std::vector<std::uint8_t>(0x40, 0))) << "cut short";
}

// A 1 KiB record with recognisable bytes, the update sequence at 0x30 put over it.
std::vector<std::uint8_t> protected_record(std::vector<std::uint8_t>& original) {
    original.assign(1024, 0);
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7 + 3);
    ntfs_builder::put(original, 0, layout::multi_sector_header::file_signature, 4);
    ntfs_builder::put(original, 4, 0x30, 2);
    ntfs_builder::put(original, 6, 3, 2);
    std::vector<std::uint8_t> held = original;
    ntfs_builder::protect(held, 0x30, 0x0102);
    // What the mending must give back: the stride ends as written, the array as protected.
    for (std::size_t i = 0x30; i < 0x36; ++i) original[i] = held[i];
    return held;
}

TEST(ntfs_update_sequence, puts_back_each_strides_end) {
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> held = protected_record(original);
    EXPECT_EQ(held[510], 0x02);
    EXPECT_EQ(held[1023], 0x01);
    ASSERT_TRUE(platform::posix::apply_update_sequence(held, layout::multi_sector_header::file_signature));
    EXPECT_EQ(held, original);
}

TEST(ntfs_update_sequence, refuses_a_damaged_record) {
    struct {
        const char* row;
        std::size_t at;
        std::uint8_t value;
    } cases[] = {
        {"the first stride's end torn", 510, 0x77},
        {"the last stride's end torn", 1023, 0x77},
        {"another signature", 0, 'B'},
        {"an array counting two strides too many", 6, 5},
        {"an array that counts only the check value", 6, 1},
        {"an array at an odd offset", 4, 0x31},
        {"an array over the first stride's end", 4, 0xFC},
        {"an array over the record's header", 4, 0x04},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> original;
        std::vector<std::uint8_t> held = protected_record(original);
        held[c.at] = c.value;
        EXPECT_FALSE(platform::posix::apply_update_sequence(held, layout::multi_sector_header::file_signature))
            << c.row;
    }
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> held = protected_record(original);
    EXPECT_FALSE(platform::posix::apply_update_sequence(std::span(held).first(1000),
                                                        layout::multi_sector_header::file_signature))
        << "not a whole number of strides";
}

TEST(ntfs_mapping_pairs, runs_as_the_pairs_give_them) {
    using run = platform::posix::ntfs_run;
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
            if (!c.runs[i].sparse) {
                EXPECT_EQ((*runs)[i].lcn, c.runs[i].lcn) << i;
            }
        }
    }
}

TEST(ntfs_mapping_pairs, refuses_runs_that_do_not_hold_together) {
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

TEST(ntfs_file_record, its_attributes_resident_and_not) {
    const std::vector<ntfs_builder::attribute> attributes{
        {0x10, u"", {1, 2, 3, 4}},
        {layout::attribute_type::index_root, u"$I30", {9, 8, 7}},
        {layout::attribute_type::index_allocation, u"$I30", {}, false, {{0x40, 2}, {0x30, 1}}, 0, 3 * 4096},
    };
    const std::vector<std::uint8_t> bytes = ntfs_builder::file_record(1024, 42, 3, 0, attributes);
    std::vector<std::uint8_t> held = bytes;
    ASSERT_TRUE(platform::posix::apply_update_sequence(held, layout::multi_sector_header::file_signature));
    const auto record = platform::posix::decode_ntfs_file_record(held, 0x1000);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->flags, 3);
    EXPECT_EQ(record->segment_number, 42u);
    ASSERT_EQ(record->attributes.size(), 3u);
    EXPECT_EQ(record->attributes[0].value, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(record->attributes[1].name, u"$I30");
    EXPECT_EQ(record->attributes[1].value, (std::vector<std::uint8_t>{9, 8, 7}));
    const auto& allocation = record->attributes[2];
    EXPECT_FALSE(allocation.resident);
    EXPECT_EQ(allocation.file_size, 3u * 4096);
    ASSERT_EQ(allocation.runs.size(), 2u);
    EXPECT_EQ(allocation.runs[1].vcn, 2u);
    EXPECT_EQ(allocation.runs[1].lcn, 0x30u);
}

TEST(ntfs_file_record, refuses_attributes_that_do_not_fit) {
    // Offsets in a record the builder lays out: its first attribute at 0x38.
    constexpr std::size_t first = 0x38;
    struct {
        const char* row;
        std::size_t at, width;
        std::uint64_t value;
    } cases[] = {
        {"an attribute longer than the bytes in use", first + 4, 4, 0x400},
        {"an attribute shorter than its header", first + 4, 4, 0x10},
        {"an attribute length off the 8-byte grid", first + 4, 4, 0x1C},
        {"no end marker: the bytes in use end first", 0x18, 4, first + 0x20},
        {"a record that says it is larger than it is", 0x1C, 4, 2048},
        {"the first attribute inside the update sequence", 0x14, 2, 0x30},
        {"a name past the attribute", first + 9, 1, 0x40},
        {"a value past the attribute", first + 0x10, 4, 0x100},
        {"a form neither resident nor not", first + 8, 1, 2},
        {"mapping pairs before the nonresident header's end", first + 0x20 + 0x20, 2, 0x20},
    };
    const std::vector<ntfs_builder::attribute> attributes{
        {0x10, u"", {1, 2, 3, 4}},
        {layout::attribute_type::data, u"", {}, false, {{0x40, 2}}, 0, 2 * 4096},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> held = ntfs_builder::file_record(1024, 7, 1, 0, attributes);
        ASSERT_TRUE(platform::posix::apply_update_sequence(held, layout::multi_sector_header::file_signature));
        ASSERT_TRUE(platform::posix::decode_ntfs_file_record(held, 0x1000)) << "as built: " << c.row;
        ntfs_builder::put(held, c.at, c.value, c.width);
        EXPECT_FALSE(platform::posix::decode_ntfs_file_record(held, 0x1000)) << c.row;
    }
}

TEST(ntfs_attribute_list, entries_and_refusals) {
    const std::vector<std::uint8_t> value =
        ntfs_builder::joined({ntfs_builder::attribute_list_entry(0x10, u"", 0, 5 | std::uint64_t{1} << 48),
                              ntfs_builder::attribute_list_entry(0xA0, u"$I30", 0x20, 31 | std::uint64_t{2} << 48)});
    const auto entries = platform::posix::decode_attribute_list(value);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].type, 0xA0u);
    EXPECT_EQ((*entries)[1].name, u"$I30");
    EXPECT_EQ((*entries)[1].lowest_vcn, 0x20u);
    EXPECT_EQ((*entries)[1].segment_reference, 31 | std::uint64_t{2} << 48);

    struct {
        const char* row;
        std::size_t at, width;
        std::uint64_t value;
    } cases[] = {
        {"an entry shorter than its fields", 0x20 + 4, 2, 0x18},
        {"an entry past the list's end", 0x20 + 4, 2, 0x30},
        {"a name past its entry", 0x20 + 7, 1, 0x22},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bad = value;
        ntfs_builder::put(bad, c.at, c.value, c.width);
        EXPECT_FALSE(platform::posix::decode_attribute_list(bad)) << c.row;
    }
    EXPECT_FALSE(platform::posix::decode_attribute_list(std::span(value).first(value.size() - 4))) << "cut short";
}

// The folder's record read back through the table, however the table lies.
TEST(ntfs_mft, finds_a_record_also_in_a_fragmented_table) {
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
        EXPECT_GE(mft.records, c.options.folder + 1);
        platform::posix::ntfs_file_record record;
        ASSERT_EQ(platform::posix::read_ntfs_record(v.reader(), mft, c.options.folder, record),
                  ntfs_volume_fault::none);
        EXPECT_EQ(record.segment_number, c.options.folder);
        EXPECT_EQ(record.flags, layout::file_record::in_use | layout::file_record::name_index_present);
        EXPECT_EQ(platform::posix::read_ntfs_record(v.reader(), mft, mft.records, record), ntfs_volume_fault::damaged)
            << "a record past the table";
    }
}

TEST(ntfs_mft, refuses_a_table_that_does_not_hold_together) {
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
        ntfs_builder::volume v = ntfs_builder::build({{{u"a"}}}, fragmented);
        c.damage(v);
        platform::posix::ntfs_mft mft;
        EXPECT_EQ(platform::posix::open_ntfs_mft(v.reader(), mft), c.fault) << c.row;
    }
}

}  // namespace
