// What a file record holds: the update sequence that guards it, its attributes, and the
// attribute list of a file whose attributes spill into extension records, each from
// bytes laid out as the format lays them, and those that do not hold together refused.
#include "platform/posix/ntfs/volume/structures/file_record.h"

#include <gtest/gtest.h>

#include "platform/posix/ntfs/volume/structures/attribute_list.h"
#include "platform/posix/ntfs/volume/structures/update_sequence.h"
#include "tests/ntfs_volume_builder.h"

namespace {

namespace layout = platform::posix::ntfs_layout;

// A 1 KiB record with recognisable bytes, the update sequence at 0x30 put over it.
std::vector<std::uint8_t> protected_record(std::vector<std::uint8_t>& original) {
    original.assign(1024, 0);
    // The pattern puts 0xF5 0xFC at both stride ends (510 * 7 + 3 = 3573, low byte 0xF5), unlike
    // the check value's 0x02 0x01, so a stride left unmended shows in the comparison.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7 + 3);
    ntfs_builder::put(original, 0, layout::multi_sector_header::file_signature, 4);
    ntfs_builder::put(original, 4, 0x30, 2);
    // Three 16-bit entries, the check value and one for each 512-byte stride of the 1024 bytes, so
    // the array takes 0x30 to 0x35.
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
    // The check value 0x0102 is stored little-endian: its low byte lies at 510 and its high byte
    // at 1023, so these two lines look at both strides.
    EXPECT_EQ(held[510], 0x02);
    EXPECT_EQ(held[1023], 0x01);
    ASSERT_TRUE(platform::posix::apply_update_sequence(held, layout::multi_sector_header::file_signature));
    EXPECT_EQ(held, original);
}

TEST(ntfs_update_sequence, refuses_a_damaged_record) {
    // Each row overwrites one byte. The array's offset and count are 16-bit little-endian fields
    // whose high bytes are 0 here, so the low byte at 4 or 6 sets the whole field: a count of 5 or
    // 1 where two strides need 3. An offset of 0x04 is below 8, the first byte after the count
    // field.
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
    // 1000 bytes are one stride and 488 over, so the size alone refuses a record otherwise as
    // built.
    EXPECT_FALSE(platform::posix::apply_update_sequence(std::span(held).first(1000),
                                                        layout::multi_sector_header::file_signature))
        << "not a whole number of strides";
}

TEST(ntfs_file_record, its_attributes_resident_and_not) {
    // A run is given here as its cluster and length: two clusters at 0x40, then one at 0x30, three
    // in all for the file size of 3 * 4096.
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
    // The second run starts where the first one's two clusters end, at VCN 2. Its cluster lies
    // before the first's, so this also covers a negative delta, 0x30 - 0x40.
    EXPECT_EQ(allocation.runs[1].vcn, 2u);
    EXPECT_EQ(allocation.runs[1].lcn, 0x30u);
}

TEST(ntfs_file_record, refuses_attributes_that_do_not_fit) {
    // Offsets in a record the builder lays out: its first attribute at 0x38.
    constexpr std::size_t first = 0x38;
    // The first attribute takes 0x20 bytes (a 0x18 header and 4 bytes of value, rounded up to 8),
    // so the second starts at first + 0x20 = 0x58 and its mapping pairs offset lies at 0x78. Bytes
    // in use that stop at 0x58 cut off the second attribute and the end marker. A name of 0x40
    // UTF-16 units is 128 bytes, more than the attribute holds.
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
        // The unpatched record must decode, so that the refusal below can only come from the one
        // changed field.
        ASSERT_TRUE(platform::posix::decode_ntfs_file_record(held, 0x1000)) << "as built: " << c.row;
        // Patched after the update sequence is applied, so the decoder itself has to notice the
        // damage.
        ntfs_builder::put(held, c.at, c.value, c.width);
        EXPECT_FALSE(platform::posix::decode_ntfs_file_record(held, 0x1000)) << c.row;
    }
}

TEST(ntfs_attribute_list, entries_and_refusals) {
    // The shift binds tighter than the |: record 5 with sequence number 1 in the top 16 bits, then
    // record 31 with sequence number 2.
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

    // Every row damages the second entry, which starts at 0x20 because the nameless first one's
    // 0x1A bytes are rounded up to 8, so the walk passes a good entry before it refuses. The name
    // $I30 takes 8 bytes and would end at 0x2A if it began at 0x22.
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
    // The last entry's length field still gives its full size, which now ends past the span.
    EXPECT_FALSE(platform::posix::decode_attribute_list(std::span(value).first(value.size() - 4))) << "cut short";
}

}  // namespace
