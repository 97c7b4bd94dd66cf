// A folder's index: the nodes' entries from bytes laid out as the format lays them,
// and the walk over volumes laid out in memory: in order through three levels, in
// every cluster and buffer size a volume uses, never into what a deleted file left
// (slack, free buffers), and stopped with its reason where the tree is damaged,
// loops, or passes a bound.
#include "platform/posix/ntfs/volume/index.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/posix/ntfs/volume/folder.h"
#include "tests/ntfs_volume_builder.h"

namespace {

using platform::posix::ntfs_volume_fault;
namespace layout = platform::posix::ntfs_layout;

// Makes a node with nothing below it. Only the names are given, so every other field of a key
// keeps the builder's default.
ntfs_builder::node leaf(std::initializer_list<const char16_t*> names) {
    ntfs_builder::node n;
    for (const char16_t* name : names) n.keys.push_back({name});
    return n;
}

// Takes one more node below than it has names: a child hangs under each key and the last one under
// the node's end entry. `d` and `h` therefore need three leaves, holding what sorts before `d`,
// between the two, and after `h`.
ntfs_builder::node inner(std::initializer_list<const char16_t*> names, std::vector<ntfs_builder::node> below) {
    ntfs_builder::node n = leaf(names);
    n.below = std::move(below);
    return n;
}

// Three levels: the root, two inner buffers, five leaves.
ntfs_builder::node three_levels() {
    // The leaves hold 3, 3, 4, 3 and 3 names and the nodes above them `d`, `h`, `q` and `m`, so 20
    // in all. The bounds tests rely on that count, on the seven buffers and on each name being one
    // unit long.
    return inner({u"m"}, {inner({u"d", u"h"},
                                {leaf({u"a", u"b", u"c"}), leaf({u"e", u"f", u"g"}), leaf({u"i", u"j", u"k", u"l"})}),
                          inner({u"q"}, {leaf({u"n", u"o", u"p"}), leaf({u"r", u"s", u"t"})})});
}
// A key's child comes before the key itself: `a` to `l` lie below `m` and precede it, and `n` to
// `t` lie below the root's end entry and follow it.
const std::vector<std::u16string> three_levels_in_order{u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j",
                                                        u"k", u"l", u"m", u"n", u"o", u"p", u"q", u"r", u"s", u"t"};

// The names stay as gathered when a walk stops early, so they mean a whole folder only where the
// fault is none.
struct walked {
    ntfs_volume_fault fault = ntfs_volume_fault::none;
    std::vector<std::u16string> names;
};

// Takes the whole path a reader takes: open the table, gather the folder's attributes, pick out
// the index streams, walk them. The first fault ends it and is the result, so a test sees the same
// reason whichever step found it. The volume is opened anew on each call, which lets a test walk
// it, change its bytes and walk it again. Record 5 is the volume's root folder.
walked walk(ntfs_builder::volume& v, std::uint64_t folder = 5, platform::posix::ntfs_walk_bounds bounds = {}) {
    platform::posix::ntfs_mft mft;
    walked out;
    out.fault = platform::posix::open_ntfs_mft(v.reader(), mft);
    if (out.fault != ntfs_volume_fault::none) return out;
    platform::posix::ntfs_file_record base;
    std::vector<platform::posix::ntfs_attribute> attributes;
    // All three are asked for even though a small folder has only the first; a type that is absent
    // is no fault at this step.
    constexpr std::uint32_t types[] = {layout::attribute_type::index_root, layout::attribute_type::index_allocation,
                                       layout::attribute_type::bitmap};
    out.fault = platform::posix::read_ntfs_attributes(v.reader(), mft, folder, types, u"$I30", base, attributes);
    if (out.fault != ntfs_volume_fault::none) return out;
    platform::posix::ntfs_index_streams streams;
    out.fault = platform::posix::ntfs_index_streams_of(v.reader(), mft.geometry.cluster_size, attributes, streams);
    if (out.fault != ntfs_volume_fault::none) return out;
    // The name is copied out during the call, because the decoder reuses a key's room from one
    // entry to the next. The node's number is not looked at here.
    out.fault = platform::posix::walk_ntfs_index(
        v.reader(), mft.geometry.cluster_size, streams, bounds,
        [&out](const platform::posix::ntfs_file_name_key& key, std::uint64_t) { out.names.push_back(key.name); });
    return out;
}

// The values differ from field to field, and the last two times by a single unit, so two fields
// read from each other's place would show. The reference carries sequence number 3 in its top 16
// bits above record 0x123, and must come back whole.
TEST(ntfs_index_node, an_entrys_key_as_held) {
    ntfs_builder::key k{u"Old Data",        layout::file_name::win32, 0x0003000000000123, 0x10000410,
                        131599296000000000, 131600160000000000,       131600160000000001, 0,
                        0xA0000003};
    // More than 2,147,483,647, so a size that went through a signed 32-bit number on its way would
    // come out wrong.
    k.size = 3000000000;
    std::vector<std::uint8_t> node(layout::index_header::size, 0);
    // The last two arguments give the entry a child at VCN 7, which the decoder must find behind
    // the key.
    const std::vector<std::uint8_t> entry = ntfs_builder::index_entry(&k, k.reference, true, 7);
    const std::vector<std::uint8_t> end = ntfs_builder::index_entry(nullptr, 0, false, 0);
    // Both offsets count from the start of the index header, so the first entry lies at the
    // header's own size. The entries are not in the vector yet, which is why their sizes are added
    // to the bytes in use.
    ntfs_builder::put(node, layout::index_header::first_index_entry, layout::index_header::size, 4);
    ntfs_builder::put(node, layout::index_header::first_free_byte, node.size() + entry.size() + end.size(), 4);
    node.insert(node.end(), entry.begin(), entry.end());
    node.insert(node.end(), end.begin(), end.end());
    const auto entries = platform::posix::decode_ntfs_index_node(node, 0);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    ASSERT_FALSE((*entries)[0].end);
    const auto& key = (*entries)[0].key;
    EXPECT_EQ(key.name, u"Old Data");
    EXPECT_EQ(key.name_space, layout::file_name::win32);
    EXPECT_EQ(key.file_reference, 0x0003000000000123u);
    EXPECT_EQ(key.file_attributes, 0x10000410u);
    EXPECT_EQ(key.creation_time, 131599296000000000u);
    EXPECT_EQ(key.last_modification_time, 131600160000000000u);
    EXPECT_EQ(key.last_access_time, 131600160000000001u);
    EXPECT_EQ(key.file_size, 3000000000u);
    EXPECT_EQ(key.reparse_point_tag, 0xA0000003u);
    // An optional equals a plain number only when it holds one, so this also checks that the child
    // is there.
    EXPECT_EQ((*entries)[0].child, 7u);
    EXPECT_TRUE((*entries)[1].end);
    EXPECT_FALSE((*entries)[1].child);
}

// Damages one field at a time of a node that otherwise decodes; a single bad entry must refuse the
// whole node, with no partial list.
TEST(ntfs_index_node, refuses_entries_that_do_not_fit) {
    // A node of one entry with a name of 3 units (0x60 bytes) and the end entry.
    const ntfs_builder::key k{u"abc"};
    // Builds a fresh node on every call, so one case's damage never reaches the next.
    const auto layout_node = [&k] {
        std::vector<std::uint8_t> node(layout::index_header::size, 0);
        for (const auto& e :
             {ntfs_builder::index_entry(&k, 1, false, 0), ntfs_builder::index_entry(nullptr, 0, false, 0)})
            node.insert(node.end(), e.begin(), e.end());
        ntfs_builder::put(node, layout::index_header::first_index_entry, layout::index_header::size, 4);
        // Set after the entries are appended, so the size covers the header and both of them.
        ntfs_builder::put(node, layout::index_header::first_free_byte, node.size(), 4);
        return node;
    };
    constexpr std::size_t entry = layout::index_header::size;
    // The limits the values just miss: a file name's fixed fields take 0x42 bytes, so the 3-unit
    // name makes a key of 0x48. A length of 0x40 cuts into the fields, 0x50 runs past the entry,
    // and a name of 9 units would need 0x42 + 18 = 0x54. Bytes in use that stop at 0x10 + 0x58 end
    // just after the first entry, leaving the end entry outside. The child flag claims 8 bytes
    // that the key already fills.
    struct {
        const char* row;
        std::size_t at, width;
        std::uint64_t value;
    } cases[] = {
        {"the first entry inside the header", layout::index_header::first_index_entry, 4, 8},
        {"the first entry off the 8-byte grid", layout::index_header::first_index_entry, 4, 0x14},
        {"the bytes in use past the node", layout::index_header::first_free_byte, 4, 0x200},
        {"no end entry within the bytes in use", layout::index_header::first_free_byte, 4, 0x10 + 0x58},
        {"an entry of length 0", entry + layout::index_entry::length, 2, 0},
        {"an entry off the 8-byte grid", entry + layout::index_entry::length, 2, 0x54},
        {"an entry past the bytes in use", entry + layout::index_entry::length, 2, 0x100},
        {"a key shorter than a file name's fields", entry + layout::index_entry::attribute_length, 2, 0x40},
        {"a key past its entry", entry + layout::index_entry::attribute_length, 2, 0x50},
        {"a name longer than its key", entry + layout::index_entry::key + layout::file_name::file_name_length, 1, 9},
        {"a namespace that is none of the four", entry + layout::index_entry::key + layout::file_name::flags, 1, 4},
        {"a child without room for its VCN", entry + layout::index_entry::flags, 2, layout::index_entry::node},
    };
    // The undamaged node must decode first, or the refusals below would prove nothing about the
    // field each case changes.
    ASSERT_TRUE(platform::posix::decode_ntfs_index_node(layout_node(), 0));
    for (const auto& c : cases) {
        std::vector<std::uint8_t> node = layout_node();
        // The width is that of the field, so its neighbours keep their values.
        ntfs_builder::put(node, c.at, c.value, c.width);
        EXPECT_FALSE(platform::posix::decode_ntfs_index_node(node, 0)) << c.row;
    }
}

// The same tree must read the same whatever the geometry. Buffers of two clusters take every
// second VCN, and an allocation in pieces makes a single buffer span two runs that do not touch on
// the volume.
TEST(ntfs_index_walk, three_levels_in_order_in_every_layout) {
    struct {
        const char* row;
        ntfs_builder::options options;
    } cases[] = {
        {"4 KiB clusters and buffers", {}},
        {"64 KiB clusters: a buffer's VCN counts 512-byte units", {.cluster_size = 65536}},
        {"2 MiB clusters", {.cluster_size = 2u << 20}},
        {"4 KiB sectors", {.sector_size = 4096, .record_size = 4096}},
        {"buffers of two clusters", {.cluster_size = 2048}},
        {"the allocation a cluster a run, in reverse order", {.cluster_size = 2048, .allocation_in_pieces = true}},
        {"the allocation and bitmap in an extension record", {.folder_list = true}},
        {"the folder's record in the table's later runs",
         {.cluster_size = 1024, .folder = 20, .mft_in_pieces = true, .mft_list = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ntfs_builder::volume v = ntfs_builder::build(three_levels(), c.options);
        // The folder's record number comes from the same options that placed it, so the builder
        // and the walk agree on it.
        const walked w = walk(v, c.options.folder);
        EXPECT_EQ(w.fault, ntfs_volume_fault::none);
        // The names are compared as well as the fault, since a subtree passed over would not by
        // itself show as a fault.
        EXPECT_EQ(w.names, three_levels_in_order);
    }
}

// Pins the builder's own numbering. If the builder and the walk shared one wrong unit, the walks
// above would still pass.
TEST(ntfs_index_walk, a_buffers_vcn_by_the_format_not_by_the_reader) {
    // Where a buffer is smaller than a cluster its VCN counts 512-byte units: the
    // second 4 KiB buffer of 64 KiB clusters is VCN 8, of 4 KiB clusters VCN 1.
    EXPECT_EQ(ntfs_builder::build(three_levels(), {.cluster_size = 65536}).buffer_vcn[1], 8u);
    // The second buffer begins at byte 4096: 4096 / 4096 = 1 in clusters, against 4096 / 512 = 8
    // above.
    EXPECT_EQ(ntfs_builder::build(three_levels(), {}).buffer_vcn[1], 1u);
}

// Plants names in each kind of place that outlives a deletion. One of them read would lengthen the
// list and fail the comparison.
TEST(ntfs_index_walk, only_what_the_tree_leads_to) {
    ntfs_builder::node root = three_levels();
    root.slack = {{u"deleted from the root"}};
    // The second leaf of the first inner buffer, the one that holds `e`, `f` and `g`.
    root.below[0].below[1].slack = {{u"deleted from a leaf"}};
    root.below[1].slack = {{u"deleted from an inner buffer"}};
    // This buffer is part of the allocation and well formed, but no entry leads to it and its bit
    // in the bitmap is clear.
    ntfs_builder::volume v = ntfs_builder::build(root, {.free_buffers = {leaf({u"in a freed buffer", u"another"})}});
    const walked w = walk(v);
    EXPECT_EQ(w.fault, ntfs_volume_fault::none);
    EXPECT_EQ(w.names, three_levels_in_order);
}

// Where entry `k` of the node whose entries begin at `entries_at` keeps its child's VCN.
std::uint64_t child_slot(const std::vector<std::uint8_t>& bytes, std::uint64_t entries_at, std::size_t k) {
    std::uint64_t at = entries_at;
    // Entries are stored back to back, so the k-th is found by adding up the lengths before it,
    // each a little-endian 16-bit number 8 bytes into its entry.
    for (std::size_t i = 0; i < k; ++i) at += bytes[at + 8] | bytes[at + 9] << 8;
    // A child's VCN takes the last 8 bytes of its entry, whatever the length of the name. The
    // entry must have a child, or these bytes belong to something else.
    return at + (bytes[at + 8] | bytes[at + 9] << 8) - 8;
}

TEST(ntfs_index_walk, stops_where_the_tree_does_not_hold_together) {
    // Offset of the first entry within the root's value, which has its own fields before the index
    // header.
    const std::uint64_t root_entries = layout::index_root::index_header + layout::index_header::size;
    const std::uint64_t buffer_entries = 0x40;  // after the array of a 4 KiB buffer
    // Every row spoils one thing in the volume's bytes. The torn check value is at byte 1022, in
    // the last two bytes of the buffer's second 512-byte unit, where the update sequence keeps its
    // check.
    struct {
        const char* row;
        std::function<void(ntfs_builder::volume&)> damage;
        ntfs_volume_fault fault;
    } cases[] = {
        {"a buffer's check value torn", [](ntfs_builder::volume& v) { v.bytes[v.buffer_at[2] + 1022] ^= 1; },
         ntfs_volume_fault::damaged},
        {"a buffer naming another VCN its own",
         [](ntfs_builder::volume& v) { v.bytes[v.buffer_at[2] + layout::index_buffer::this_block] = 0x77; },
         ntfs_volume_fault::damaged},
        {"a child the bitmap marks free",
         [&](ntfs_builder::volume& v) {
             // Entry 0 of the root is `m` and entry 1 its end entry, so this redirects the right
             // half of the tree. Index 7 is the eighth buffer, the free one.
             ntfs_builder::put(v.bytes, child_slot(v.bytes, v.root_at + root_entries, 1), v.buffer_vcn[7], 8);
         },
         ntfs_volume_fault::damaged},
        {"a child past the allocation",
         [&](ntfs_builder::volume& v) {
             // At 4 KiB a cluster this VCN lies 16 MiB into the allocation, whose eight buffers
             // take 32 KiB.
             ntfs_builder::put(v.bytes, child_slot(v.bytes, v.root_at + root_entries, 1), 0x1000, 8);
         },
         ntfs_volume_fault::damaged},
        {"the root's two children one buffer: a loop",
         [&](ntfs_builder::volume& v) {
             // The first child is read before the second, so by then its buffer has been visited
             // and the repeat is what gives the loop away.
             ntfs_builder::put(v.bytes, child_slot(v.bytes, v.root_at + root_entries, 1), v.buffer_vcn[0], 8);
         },
         ntfs_volume_fault::loop},
        {"a leaf's parent below the leaf: a loop",
         [&](ntfs_builder::volume& v) {
             // The inner buffer's last child (a leaf) made the inner buffer itself.
             ntfs_builder::put(v.bytes, child_slot(v.bytes, v.buffer_at[0] + buffer_entries, 2), v.buffer_vcn[0], 8);
         },
         ntfs_volume_fault::loop},
        {"the volume ends inside the allocation", [](ntfs_builder::volume& v) { v.bytes.resize(v.buffer_at[3] + 100); },
         ntfs_volume_fault::unreadable},
    };
    for (const auto& c : cases) {
        // The tree's seven buffers, and an eighth that the bitmap marks free.
        ntfs_builder::volume v = ntfs_builder::build(three_levels(), {.free_buffers = {leaf({u"freed"})}});
        // Walks the volume before it is damaged, so that the fault below can only come from the
        // damage.
        ASSERT_EQ(walk(v).fault, ntfs_volume_fault::none) << "as built: " << c.row;
        c.damage(v);
        EXPECT_EQ(walk(v).fault, c.fault) << c.row;
    }
}

TEST(ntfs_index_walk, refuses_an_extension_record_that_holds_no_number_of_its_own) {
    // Where the base record holds its number, an extension record that holds none could
    // be any record, read under the number the list gives.
    ntfs_builder::volume v =
        ntfs_builder::build(three_levels(), {.folder_list = true, .extension_without_number = true});
    // The same layout with numbered extension records walks without a fault in the layouts test,
    // so the missing number alone is what is refused.
    EXPECT_EQ(walk(v).fault, ntfs_volume_fault::damaged);
}

// Each bound is tried at exactly what the tree needs and at one less, which fixes it as inclusive.
// Depth counts the root, so this tree is 3 deep, while the count of buffers leaves the root out.
TEST(ntfs_index_walk, stops_at_its_bounds) {
    ntfs_builder::volume v = ntfs_builder::build(three_levels());
    struct {
        const char* row;
        platform::posix::ntfs_walk_bounds bounds;
        ntfs_volume_fault fault;
    } cases[] = {
        {"as deep as the tree", {.depth = 3}, ntfs_volume_fault::none},
        {"shallower than the tree", {.depth = 2}, ntfs_volume_fault::too_large},
        {"as many buffers as the tree has", {.buffers = 7}, ntfs_volume_fault::none},
        {"fewer buffers than the tree has", {.buffers = 6}, ntfs_volume_fault::too_large},
        {"as many entries as the tree has", {.entries = 20}, ntfs_volume_fault::none},
        {"fewer entries than the tree has", {.entries = 19}, ntfs_volume_fault::too_large},
        {"as many name units as the tree has", {.name_units = 20}, ntfs_volume_fault::none},
        {"fewer name units than the tree has", {.name_units = 19}, ntfs_volume_fault::too_large},
    };
    // One volume serves every case, as a walk only reads it.
    for (const auto& c : cases) EXPECT_EQ(walk(v, 5, c.bounds).fault, c.fault) << c.row;
}

// With no child in the root, the walk must finish without an allocation or a bitmap to consult.
TEST(ntfs_index_walk, a_small_folder_all_in_its_root) {
    ntfs_builder::volume v = ntfs_builder::build(leaf({u"one", u"three", u"two"}));
    const walked w = walk(v);
    EXPECT_EQ(w.fault, ntfs_volume_fault::none);
    EXPECT_EQ(w.names, (std::vector<std::u16string>{u"one", u"three", u"two"}));
}

}  // namespace
