// A folder's records as a Windows query turns its index's keys: the attribute word,
// the short name of the same file's DOS entry, times and sizes as held, the reparse
// tag; found by the exact name. And the read of a folder from a volume laid out in
// memory, refused where the record asked for is not that folder.
#include "platform/posix/ntfs/volume/folder.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/ntfs_volume_builder.h"

namespace {

using platform::posix::ntfs_volume_fault;
namespace layout = platform::posix::ntfs_layout;
namespace name = layout::file_name;

// The record of `name`, where the records hold it.
std::optional<WIN32_FIND_DATAW> find(platform::posix::ntfs_folder_records& records, std::wstring_view name) {
    // No hint is passed, so position() starts from place 0 and falls back on its lookup. record()
    // takes the place in the index's order, so `indexed` is passed on and not `listed`.
    const auto at = records.position(name);
    if (!at) return std::nullopt;
    return records.record(at->indexed);
}

// Each row gives a word as the index holds it and as a query reports it. 0x10000002 shows both
// halves of the rule: the folder mark turns into 0x10 and the hidden bit 2 stays, which makes
// 0x12. 0x20000020 loses the view index mark and keeps 0x20; without that 0x20 nothing would be
// left, and NORMAL (0x80) stands in.
TEST(ntfs_query_attributes, as_a_windows_query_reports_the_word) {
    struct {
        const char* row;
        std::uint32_t held;
        DWORD reported;
    } cases[] = {
        {"the index's mark of a folder is DIRECTORY", 0x10000000, 0x10},
        {"a hidden folder", 0x10000002, 0x12},
        {"a junction: a folder and a reparse point", 0x10000400, 0x410},
        {"the mark of a view index is no attribute", 0x20000020, 0x20},
        {"a word of that mark alone is NORMAL", 0x20000000, 0x80},
        {"a word with no bit is NORMAL", 0, 0x80},
        {"a file's bits as held", 0x2027, 0x2027},
        {"NORMAL as held", 0x80, 0x80},
        {"a folder held with DIRECTORY too", 0x10000010, 0x10},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::posix::ntfs_query_attributes(c.held), c.reported) << c.row;
}

// Builds a key as the index walk would hand it over. Times, size and reparse tag are not set here,
// so a test that checks them sets them itself.
platform::posix::ntfs_file_name_key key(std::u16string n, std::uint8_t space, std::uint64_t reference,
                                        std::uint32_t attributes = 0x20) {
    platform::posix::ntfs_file_name_key k;
    k.name = std::move(n);
    k.name_space = space;
    k.file_reference = reference;
    k.file_attributes = attributes;
    return k;
}

// Pairing goes by the whole file reference and by the name space: a DOS key lends its name to a
// Win32 key with an equal reference, and to no other kind.
TEST(ntfs_folder_records, short_names_from_the_same_files_dos_entry) {
    platform::posix::ntfs_folder_records records;
    // In the index's order, where a DOS name sorts apart from its long name.
    // A DOS entry beside a name that is both, or beside a POSIX name, is not theirs.
    for (const auto& k : {key(u"ALONGF~1.TXT", name::dos, 0x10001), key(u"ABC.TXT", name::win32_and_dos, 0x10002),
                          key(u"ABC~1.TXT", name::dos, 0x10002), key(u"a long file name.txt", name::win32, 0x10001),
                          key(u"posix Name", name::posix, 0x10003), key(u"POSIXN~1", name::dos, 0x10003),
                          key(u"other long name", name::win32, 0x10005), key(u"OTHERL~1", name::dos, 0x20005)})
        records.add(k);
    // The pairing has to wait until all the keys are in: ALONGF~1.TXT comes before its long name
    // here, while OTHERL~1 comes after the name it must not be paired with.
    records.finish();
    // Eight keys went in and four of them are DOS names, which leaves four records.
    EXPECT_EQ(records.size(), 4u) << "the DOS names are no records of their own";
    struct {
        const char16_t* name;
        const wchar_t* alternate;
    } cases[] = {
        {u"a long file name.txt", L"ALONGF~1.TXT"},
        {u"ABC.TXT", L""},  // its own short name
        {u"posix Name", L""},  // a POSIX name has none, whatever shares its record
        {u"other long name", L""},  // a DOS name of the same record but another sequence: another file
    };
    for (const auto& c : cases) {
        const std::u16string n = c.name;
        // Widening unit by unit keeps the UTF-16 units as they are, one to a wchar_t, which is the
        // form position() takes.
        const auto data = find(records, std::wstring(n.begin(), n.end()));
        ASSERT_TRUE(data) << std::string(n.begin(), n.end());
        EXPECT_EQ(std::wstring(data->cAlternateFileName), c.alternate) << std::string(n.begin(), n.end());
    }
    EXPECT_FALSE(find(records, L"ALONGF~1.TXT")) << "a DOS name is not listed";
}

// Names that differ in case alone are separate entries here, so a lookup that folded case could
// return the wrong file. The four keys are added without a node, so all belong to the root and
// both orders agree.
TEST(ntfs_folder_records, found_by_the_exact_units_only) {
    platform::posix::ntfs_folder_records records;
    for (const auto& k :
         {key(u"Readme", name::posix, 1), key(u"readme", name::posix, 2),
          key(u"\U0001F600 smile", name::win32_and_dos, 3), key(u"\u00e9t\u00e9", name::win32_and_dos, 4)})
        records.add(k);
    records.finish();
    EXPECT_TRUE(find(records, L"Readme"));
    EXPECT_TRUE(find(records, L"readme"));
    // Two entries differ from this name in case alone, and neither may answer for it.
    EXPECT_FALSE(find(records, L"README"));
    EXPECT_FALSE(find(records, L"Readm"));
    EXPECT_FALSE(find(records, L"Readme "));
    // The surrogates are spelled out as two units because where wchar_t is 32 bits wide a literal
    // would hold the character as one, which could not equal the two units in the key.
    EXPECT_TRUE(find(records, std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)} + L" smile"));
    EXPECT_FALSE(find(records, std::wstring{wchar_t(0xD83D)} + L" smile"));
    EXPECT_TRUE(find(records, L"\u00e9t\u00e9"));
    // Where the hint points at the name, it is the place; elsewhere the lookup finds it.
    EXPECT_EQ(records.position(L"readme", 1)->listed, 1u);
    // Place 3 exists but holds another name, so the hint must be compared and not trusted.
    EXPECT_EQ(records.position(L"readme", 3)->listed, 1u);
    // Place 9 is past the four records: a hint beyond the end has to be ignored, not read.
    EXPECT_EQ(records.position(L"Readme", 9)->listed, 0u);
    EXPECT_FALSE(records.position(L"README", 0));
}

TEST(ntfs_folder_records, found_in_the_order_the_drivers_list_a_folder_kept_in_the_indexs) {
    // Both drivers list the root's entries, then each buffer's as the buffers lie, each
    // node's in the index's order; the walk gives them in the index's order, the tree's,
    // which a Windows query lists them in.
    platform::posix::ntfs_folder_records records;
    // The second number is the node: c and e are in the root (0), d in the first buffer (1), a and
    // b in the second (2), f in the third (3). Sorting by node and keeping the walk's order within
    // one gives c, e, d, a, b, f.
    const std::pair<const char16_t*, std::uint64_t> walked[] = {{u"a", 2}, {u"b", 2}, {u"c", 0},
                                                                {u"d", 1}, {u"e", 0}, {u"f", 3}};
    for (const auto& [n, node] : walked) records.add(key(n, name::posix, 1), node);
    records.finish();
    const wchar_t* listed[] = {L"c", L"e", L"d", L"a", L"b", L"f"};
    // Where each listed name stands in `walked`: c is listed first but is the third key walked,
    // hence 2.
    const std::uint32_t indexed[] = {2, 4, 3, 0, 1, 5};
    for (std::uint32_t i = 0; i < 6; ++i) {
        const auto at = records.position(listed[i], i);
        ASSERT_TRUE(at) << listed[i];
        EXPECT_EQ(at->listed, i) << "the hint is where the drivers list it";
        EXPECT_EQ(at->indexed, indexed[i]) << listed[i];
        EXPECT_EQ(std::wstring(records.record(at->indexed).cFileName), listed[i]);
    }
    const wchar_t* in_order[] = {L"a", L"b", L"c", L"d", L"e", L"f"};
    // record() counts in the index's order, which the drivers' order laid out by finish() must
    // leave untouched.
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(std::wstring(records.record(i).cFileName), in_order[i]);
}

// The values are picked so that a mix-up shows: the two later times differ by one, and the size
// needs all 32 bits of the low half.
TEST(ntfs_folder_records, the_fields_as_held) {
    platform::posix::ntfs_file_name_key link = key(u"link", name::win32_and_dos, 1, 0x10000400);
    link.reparse_point_tag = 0xA000000C;
    link.creation_time = 0xFFFFFFFFFFFFFFFF;  // never saturated: Windows shows what its record holds
    link.last_modification_time = 131600160000000000;
    link.last_access_time = 131600160000000001;
    platform::posix::ntfs_file_name_key file = key(u"big", name::win32_and_dos, 2, 0x20);
    file.file_size = 3000000000;
    // The tag and the EA size share the same four bytes of a key. Without the reparse bit 0x400 in
    // the attribute word the value is no tag, so 0 is expected in dwReserved0.
    file.reparse_point_tag = 0x1234;  // the packed EA size, where no reparse point
    platform::posix::ntfs_folder_records records;
    records.add(link);
    records.add(file);
    records.finish();
    const auto l = find(records, L"link"), f = find(records, L"big");
    ASSERT_TRUE(l && f);
    EXPECT_EQ(l->dwFileAttributes, 0x410u);
    EXPECT_EQ(l->dwReserved0, 0xA000000Cu);
    EXPECT_EQ(l->ftCreationTime.dwLowDateTime, 0xFFFFFFFFu);
    EXPECT_EQ(l->ftCreationTime.dwHighDateTime, 0xFFFFFFFFu);
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    EXPECT_EQ(l->ftLastWriteTime.dwLowDateTime | std::uint64_t{l->ftLastWriteTime.dwHighDateTime} << 32,
              131600160000000000u);
    EXPECT_EQ(l->ftLastAccessTime.dwLowDateTime | std::uint64_t{l->ftLastAccessTime.dwHighDateTime} << 32,
              131600160000000001u);
    EXPECT_EQ(f->nFileSizeHigh, 0u);
    EXPECT_EQ(f->nFileSizeLow, 3000000000u);
    EXPECT_EQ(f->dwReserved0, 0u);
    EXPECT_EQ(std::wstring(f->cFileName), L"big");
}

// Goes the whole way from the boot sector to the records, where the tests above add their keys by
// hand. Record 5 is the root folder of an NTFS volume.
TEST(ntfs_folder, read_whole_from_its_volume) {
    ntfs_builder::node root;
    root.keys = {{u"ALONGF~1.TXT", name::dos, 0x1000000000030},
                 {u"a long file name.txt", name::win32, 0x1000000000030, 0x20, 1, 2, 3, 5},
                 {u"plain", name::win32_and_dos, 0, 0x10000000}};
    ntfs_builder::volume v = ntfs_builder::build(root);
    platform::posix::ntfs_folder_records records;
    ASSERT_EQ(platform::posix::read_ntfs_folder(v.reader(), 5, {}, records), ntfs_volume_fault::none);
    // Three keys are in the index, and the DOS one is folded into its long name.
    EXPECT_EQ(records.size(), 2u);
    const auto file = find(records, L"a long file name.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(std::wstring(file->cAlternateFileName), L"ALONGF~1.TXT");
    EXPECT_EQ(file->nFileSizeLow, 5u);
    EXPECT_EQ(find(records, L"plain")->dwFileAttributes, 0x10u);
}

// Each row changes one thing in a volume that is otherwise well formed, so the fault can come from
// that change alone. The faults differ on purpose: a record that is sound but is something else
// gives not_the_folder, while one that contradicts its own number is damaged.
TEST(ntfs_folder, refused_where_the_record_is_not_that_folder) {
    struct {
        const char* row;
        std::uint64_t number;
        std::function<void(ntfs_builder::volume&)> change;
        ntfs_volume_fault fault;
    } cases[] = {
        {"a record past the table", 1000, [](ntfs_builder::volume&) {}, ntfs_volume_fault::not_the_folder},
        {"a file, not a folder", 5,
         [](ntfs_builder::volume& v) {
             // Writing in_use by itself clears the folder bit beside it; the row after next does
             // the reverse and leaves the folder bit, 2, without in_use.
             v.bytes[v.folder_at + layout::file_record::flags] = layout::file_record::in_use;
         },
         ntfs_volume_fault::not_the_folder},
        {"a record no longer in use", 5,
         [](ntfs_builder::volume& v) { v.bytes[v.folder_at + layout::file_record::flags] = 2; },
         ntfs_volume_fault::not_the_folder},
        {"an extension record, not a base record", 5,
         [](ntfs_builder::volume& v) { v.bytes[v.folder_at + layout::file_record::base_file_record_segment] = 3; },
         ntfs_volume_fault::not_the_folder},
        {"a record that holds another number", 5,
         [](ntfs_builder::volume& v) { v.bytes[v.folder_at + layout::file_record::segment_number] = 6; },
         ntfs_volume_fault::damaged},
        {"another file system", 5, [](ntfs_builder::volume& v) { v.bytes[3] = 'F'; }, ntfs_volume_fault::not_ntfs},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so that one row's change does not carry over into the next.
        ntfs_builder::volume v = ntfs_builder::build({{{u"a"}}});
        c.change(v);
        platform::posix::ntfs_folder_records records;
        EXPECT_EQ(platform::posix::read_ntfs_folder(v.reader(), c.number, {}, records), c.fault) << c.row;
    }
    ntfs_builder::volume v = ntfs_builder::build({{{u"a"}}});
    platform::posix::ntfs_folder_records records;
    // Fails at the first read, so the fault must be unreadable and not a verdict on bytes that
    // never arrived.
    const platform::posix::ntfs_volume_reader unreadable = [](std::uint64_t, std::span<std::uint8_t>) { return false; };
    EXPECT_EQ(platform::posix::read_ntfs_folder(unreadable, 5, {}, records), ntfs_volume_fault::unreadable);
}

}  // namespace

namespace {

// $UpCase's bytes: each unit its own but a to A and U+00E9 to U+00C9, little-endian.
std::vector<std::uint8_t> upcase_bytes(std::size_t units = platform::posix::ntfs_upcase_table::units) {
    std::vector<std::uint8_t> bytes(2 * units);
    for (std::size_t i = 0; i < units; ++i) {
        // Two mappings are enough to tell a real table from an identity one, and 0xE9 lies outside
        // ASCII, so a table read for ASCII alone would not pass.
        const std::size_t to = i == u'a' ? u'A' : i == 0xE9 ? 0xC9 : i;
        bytes[2 * i] = static_cast<std::uint8_t>(to);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(to >> 8);
    }
    return bytes;
}

// The output is an optional, so the test asserts that it was filled before indexing it; b, which
// this table maps to itself, shows that other units come through unchanged.
TEST(ntfs_upcase, read_from_its_volume) {
    ntfs_builder::options o;
    o.upcase = upcase_bytes();
    ntfs_builder::volume v = ntfs_builder::build({{{u"a"}}}, o);
    std::optional<platform::posix::ntfs_upcase_table> table;
    ASSERT_EQ(platform::posix::read_ntfs_upcase(v.reader(), table), ntfs_volume_fault::none);
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)[u'a'], u'A');
    EXPECT_EQ((*table)[0xE9], 0xC9);
    EXPECT_EQ((*table)[u'b'], u'b');
}

// The table is 65536 units, 131072 bytes. One unit less is damaged, while one more exceeds the
// limit on what is read and gives too_large, so the two rows expect different faults.
TEST(ntfs_upcase, refused_where_record_10_holds_no_table) {
    struct {
        const char* row;
        std::vector<std::uint8_t> upcase;
        bool in_use;
        ntfs_volume_fault fault;
    } cases[] = {
        {"no record 10", {}, true, ntfs_volume_fault::damaged},
        {"a table a unit short", upcase_bytes(platform::posix::ntfs_upcase_table::units - 1), true,
         ntfs_volume_fault::damaged},
        {"a table a unit long", upcase_bytes(platform::posix::ntfs_upcase_table::units + 1), true,
         ntfs_volume_fault::too_large},
        {"record 10 no longer in use", upcase_bytes(), false, ntfs_volume_fault::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ntfs_builder::options o;
        o.upcase = c.upcase;
        ntfs_builder::volume v = ntfs_builder::build({{{u"a"}}}, o);
        if (!c.in_use) {
            // File records lie one after another from the start of the table, so a record's offset
            // is its number times the record size.
            const std::uint64_t record = v.mft_at + ntfs_builder::ntfs_upcase_record * o.record_size;
            v.bytes[record + layout::file_record::flags] = 0;
        }
        std::optional<platform::posix::ntfs_upcase_table> table;
        EXPECT_EQ(platform::posix::read_ntfs_upcase(v.reader(), table), c.fault);
        // On a fault the caller's optional must stay empty, so that no partial table can be used.
        EXPECT_FALSE(table);
    }
}

}  // namespace
