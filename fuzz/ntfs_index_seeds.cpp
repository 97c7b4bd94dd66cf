// Writes the NTFS index fuzz target's seeds into the folder it is given: volumes the test
// builder lays out (index trees of three levels, VCNs in clusters and in 512-byte units,
// DOS names, deleted entries, attribute lists, a fragmented $MFT), each first read back
// as laid out, and structures cut from them for the target's decoders (a file record,
// an index buffer, an index root, an attribute list, mapping pairs). Small, since an
// input's size is what each run of the target costs: clusters of 512 bytes where the
// layout allows, tables of few records, the zeros that end a volume left off.
//   cmake --build --preset fuzz && build/fuzz/ntfs_index_seeds fuzz/corpus/ntfs_index
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/ntfs_image.h"
#include "platform/posix/ntfs/volume/folder.h"
#include "platform/posix/ntfs/volume/mft.h"
#include "platform/posix/ntfs/volume/structures/file_record.h"
#include "platform/posix/ntfs/volume/structures/layout.h"
#include "platform/posix/ntfs/volume/structures/mapping_pairs.h"
#include "platform/posix/ntfs/volume/structures/update_sequence.h"
#include "tests/ntfs_volume_builder.h"

namespace {

namespace posix = platform::posix;
namespace layout = posix::ntfs_layout;
using bytes = std::vector<std::uint8_t>;

ntfs_builder::node leaf(std::initializer_list<const char16_t*> names) {
    ntfs_builder::node n;
    for (const char16_t* name : names) n.keys.push_back({name});
    return n;
}

// Three levels, a long name with its short one, a deleted entry in a node's slack and
// a freed buffer after the tree's: 14 names listed.
ntfs_builder::node three_levels() {
    ntfs_builder::node root;
    root.keys = {{u"m"}};
    ntfs_builder::node a = leaf({u"d", u"h"}), b = leaf({u"q"});
    a.below = {leaf({u"a", u"b", u"c"}), leaf({u"e", u"f"}), leaf({u"i", u"j"})};
    a.below[1].slack = {{u"deleted"}};
    ntfs_builder::node with_short;
    with_short.keys = {{u"LONGNA~1", layout::file_name::dos, 0x1000000000040},
                       {u"long name", layout::file_name::win32, 0x1000000000040}};
    b.below = {leaf({u"n", u"o"}), with_short};
    root.below = {a, b};
    return root;
}

// A folder small enough for its root alone: a short name, a folder and a link.
ntfs_builder::node root_only() {
    ntfs_builder::node root;
    root.keys = {{u"Docs", layout::file_name::win32_and_dos, 0, 0x10000000},
                 {u"link target", layout::file_name::win32, 0x1000000000030, 0x400, 0, 0, 0, 0, 0xA000000C},
                 {u"LINK~1", layout::file_name::dos, 0x1000000000030, 0x400, 0, 0, 0, 0, 0xA000000C}};
    return root;
}

// Two levels with 4 KiB clusters and buffers, as Windows formats: one buffer, below the
// root's end entry.
ntfs_builder::node one_buffer() {
    ntfs_builder::node root;
    root.below = {leaf({u"alpha", u"beta", u"gamma"})};
    return root;
}

struct volume_seed {
    const char* name;
    ntfs_builder::node tree;
    ntfs_builder::options options;
    posix::ntfs_volume_fault fault;  // what reading it gives
    std::size_t names;  // and how many names, where it reads
};

ntfs_builder::options small(std::uint32_t cluster, std::uint32_t buffer) {
    ntfs_builder::options o;
    o.cluster_size = cluster;
    o.buffer_size = buffer;
    // A table of four records: $MFT's, the folder's, one unused and the folder's
    // extension where it has one.
    o.folder = 1;
    o.records = 4;
    o.free_buffers = {leaf({u"freed"})};
    return o;
}

// $MFT a cluster a run, its later runs in the extension record (16, where Windows puts
// it) that its attribute list names; the folder's record among those later runs.
ntfs_builder::options fragmented_table() {
    ntfs_builder::options o = small(512, 512);
    o.record_size = 512;
    o.folder = 18;
    o.mft_in_pieces = true;
    o.mft_list = true;
    return o;
}

std::vector<volume_seed> volume_seeds() {
    using fault = posix::ntfs_volume_fault;
    std::vector<volume_seed> seeds;
    seeds.push_back({"volume-levels", three_levels(), small(512, 512), fault::none, 14});
    seeds.push_back({"volume-vcn-units", three_levels(), small(1024, 512), fault::none, 14});
    ntfs_builder::options windows = small(4096, 4096);
    windows.free_buffers.clear();
    seeds.push_back({"volume-4k", one_buffer(), windows, fault::none, 3});
    seeds.push_back({"volume-root-only", root_only(), small(512, 512), fault::none, 2});
    ntfs_builder::options listed = small(512, 512);
    listed.folder_list = true;
    seeds.push_back({"volume-folder-list", three_levels(), listed, fault::none, 14});
    listed.extension_without_number = true;
    seeds.push_back({"volume-folder-list-ntfs30", three_levels(), listed, fault::damaged, 0});
    ntfs_builder::options pieces = small(1024, 1024);
    pieces.mft_in_pieces = true;
    pieces.allocation_in_pieces = true;
    seeds.push_back({"volume-in-pieces", three_levels(), pieces, fault::none, 14});
    seeds.push_back({"volume-mft-list", one_buffer(), fragmented_table(), fault::none, 3});
    return seeds;
}

// The image, the folder's record number in its first byte (where the target looks for
// it), the zeros that end it left off.
bytes image_of(const ntfs_builder::volume& v, std::uint64_t folder) {
    bytes image = v.bytes;
    image[0] = static_cast<std::uint8_t>(folder);
    while (!image.empty() && image.back() == 0) image.pop_back();
    return image;
}

// Whether `image` reads as `seed` laid it out.
bool reads_as_laid_out(const bytes& image, const volume_seed& seed) {
    std::uint64_t reads = 0;
    posix::ntfs_folder_records records;
    const posix::ntfs_volume_fault fault =
        posix::read_ntfs_folder(image_reader(image, reads), image[0], posix::ntfs_walk_bounds{}, records);
    if (fault != seed.fault) return false;
    if (fault != posix::ntfs_volume_fault::none) return true;
    if (records.size() != seed.names || records.position(L"deleted") || records.position(L"freed")) return false;
    // Where the long name is listed, its short name with it.
    const auto at = records.position(L"long name");
    return !at || std::wstring(records.record(at->indexed).cAlternateFileName) == L"LONGNA~1";
}

// The file record at `at`, with its update sequence applied, decoded.
std::optional<posix::ntfs_file_record> record_at(const ntfs_builder::volume& v, std::uint64_t at, std::uint32_t size) {
    bytes record(v.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 v.bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    if (!posix::apply_update_sequence(record, layout::multi_sector_header::file_signature)) return std::nullopt;
    return posix::decode_ntfs_file_record(record, v.bytes.size());
}

bytes value_of(const posix::ntfs_file_record& record, std::uint32_t type) {
    for (const posix::ntfs_attribute& a : record.attributes)
        if (a.type == type && a.resident) return a.value;
    return {};
}

bytes slice(const ntfs_builder::volume& v, std::uint64_t at, std::size_t size) {
    return bytes(v.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 v.bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

bool write(const std::filesystem::path& folder, const char* name, const bytes& content) {
    if (content.empty()) {
        std::fprintf(stderr, "ntfs_index_seeds: %s is empty\n", name);
        return false;
    }
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ntfs_index_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    bool ok = true;
    for (const volume_seed& seed : volume_seeds()) {
        const ntfs_builder::volume v = ntfs_builder::build(seed.tree, seed.options);
        const bytes image = image_of(v, seed.options.folder);
        if (!reads_as_laid_out(image, seed)) {
            std::fprintf(stderr, "ntfs_index_seeds: %s does not read as laid out\n", seed.name);
            ok = false;
        }
        ok = write(folder, seed.name, image) && ok;
    }

    // The decoders' seeds, from the volumes of three levels.
    namespace type = layout::attribute_type;
    const ntfs_builder::options levels = small(512, 512);
    const ntfs_builder::volume v = ntfs_builder::build(three_levels(), levels);
    ok = write(folder, "record-folder", slice(v, v.folder_at, levels.record_size)) && ok;
    // The first buffer in pre-order is an inner node's, the last of the tree's a leaf's
    // with the short name.
    ok = write(folder, "buffer-inner", slice(v, v.buffer_at.front(), levels.buffer_size)) && ok;
    ok = write(folder, "buffer-short-name", slice(v, v.buffer_at[v.buffer_at.size() - 2], levels.buffer_size)) && ok;
    const std::optional<posix::ntfs_file_record> folder_record = record_at(v, v.folder_at, levels.record_size);
    ok = folder_record && write(folder, "index-root", value_of(*folder_record, type::index_root)) && ok;

    ntfs_builder::options listed = levels;
    listed.folder_list = true;
    const ntfs_builder::volume with_list = ntfs_builder::build(three_levels(), listed);
    ok = write(folder, "record-folder-list", slice(with_list, with_list.folder_at, listed.record_size)) && ok;
    const std::optional<posix::ntfs_file_record> listed_record =
        record_at(with_list, with_list.folder_at, listed.record_size);
    ok = listed_record && write(folder, "attribute-list", value_of(*listed_record, type::attribute_list)) && ok;

    // $MFT's record 0 in pieces, its attribute list naming the extension; and mapping
    // pairs of runs that go back and forth, after the three bytes the target takes for
    // the lowest and highest VCN.
    const ntfs_builder::options table = fragmented_table();
    const ntfs_builder::volume fragmented = ntfs_builder::build(one_buffer(), table);
    ok = write(folder, "record-mft-list", slice(fragmented, fragmented.mft_at, table.record_size)) && ok;
    bytes pairs{0, 9, 0};
    const bytes runs = ntfs_builder::mapping_pairs({{40, 2}, {12, 3}, {300, 1}, {7, 4}});
    pairs.insert(pairs.end(), runs.begin(), runs.end());
    while (pairs.size() < 16) pairs.push_back(0);
    ok = write(folder, "mapping-pairs", pairs) && ok;
    return ok ? 0 : 1;
}
