// The NTFS index reader on a volume's bytes, which are outside input: each decoder on
// arbitrary bytes (a boot sector, a record with its update sequence, mapping pairs, an
// attribute list, an index node), and the whole read of a folder over a volume laid out
// in memory whose bytes the input then overwrites, a few at a time, wherever it says.
// Nothing may read outside what holds it or run unbounded; what decodes must hold
// together as the decoders promise; an untouched volume reads as laid out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/posix/ntfs/volume/folder.h"
#include "platform/posix/ntfs/volume/index.h"
#include "platform/posix/ntfs/volume/mft.h"
#include "platform/posix/ntfs/volume/structures/attribute_list.h"
#include "platform/posix/ntfs/volume/structures/boot_sector.h"
#include "platform/posix/ntfs/volume/structures/file_record.h"
#include "platform/posix/ntfs/volume/structures/layout.h"
#include "platform/posix/ntfs/volume/structures/mapping_pairs.h"
#include "platform/posix/ntfs/volume/structures/update_sequence.h"
#include "tests/ntfs_volume_builder.h"

namespace {

namespace posix = platform::posix;
namespace layout = posix::ntfs_layout;

void check_runs(const std::vector<posix::ntfs_run>& runs, std::uint64_t lowest, std::uint64_t highest,
                std::uint64_t clusters) {
    std::uint64_t vcn = lowest;
    for (const posix::ntfs_run& run : runs) {
        FUZZ_ASSERT(run.vcn == vcn && run.length > 0);
        FUZZ_ASSERT(run.sparse || (run.lcn < clusters && run.length <= clusters - run.lcn));
        vcn += run.length;
    }
    FUZZ_ASSERT(highest == 0 || vcn == highest + 1);
}

void decoders(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto g = posix::decode_ntfs_boot_sector(bytes)) {
        FUZZ_ASSERT(g->cluster_size >= 256 && g->cluster_size <= (2u << 20) && g->clusters > 0);
        FUZZ_ASSERT(g->record_size >= 512 && g->record_size <= (64u << 10) && g->mft_lcn < g->clusters);
    }
    if (size >= 16) {
        const std::uint64_t lowest = data[0], highest = data[1] | data[2] << 8;
        if (const auto runs = posix::decode_mapping_pairs(bytes.subspan(3), lowest, highest, 0x10000))
            check_runs(*runs, lowest, highest, 0x10000);
    }
    (void)posix::decode_attribute_list(bytes);
    (void)posix::decode_ntfs_index_node(bytes, size > 0 ? data[0] % 64 : 0);
    if (const auto root = posix::decode_ntfs_index_root(bytes))
        FUZZ_ASSERT(root->buffer_size >= 512 && (root->buffer_size & (root->buffer_size - 1)) == 0);
    // A record of whole strides, mended, then decoded.
    const std::size_t record_size = std::min<std::size_t>(size / 512, 8) * 512;
    if (record_size > 0) {
        std::vector<std::uint8_t> record(data, data + record_size);
        const std::vector<std::uint8_t> before = record;
        if (posix::apply_update_sequence(record, layout::multi_sector_header::file_signature)) {
            // Only the strides' last two bytes change.
            for (std::size_t i = 0; i < record.size(); ++i)
                if (i % 512 < 510) FUZZ_ASSERT(record[i] == before[i]);
            if (const auto decoded = posix::decode_ntfs_file_record(record, 0x10000))
                for (const auto& a : decoded->attributes)
                    if (!a.resident) check_runs(a.runs, a.lowest_vcn, a.highest_vcn, 0x10000);
        } else {
            FUZZ_ASSERT(record == before || std::memcmp(record.data(), "FILE", 4) == 0);
        }
        if (const auto node = posix::ntfs_index_buffer_node(record, data[0]))
            FUZZ_ASSERT(node->first <= node->end && node->end <= record.size());
    }
}

ntfs_builder::node leaf(std::initializer_list<const char16_t*> names) {
    ntfs_builder::node n;
    for (const char16_t* name : names) n.keys.push_back({name});
    return n;
}

// A folder of three levels, a short name and deleted entries, in the layout the input's
// first byte picks; then bytes overwritten where the input says.
void whole_read(fuzz_reader in) {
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
    const std::uint8_t shape = in.next();
    ntfs_builder::options o;
    o.cluster_size = shape & 1 ? 1024 : 4096;
    o.mft_in_pieces = o.cluster_size == 1024 && (shape & 2) != 0;
    o.mft_list = o.mft_in_pieces && (shape & 4) != 0;
    o.folder = o.mft_list ? 20 : 5;
    o.folder_list = (shape & 8) != 0;
    o.allocation_in_pieces = (shape & 16) != 0;
    o.extension_without_number = o.folder_list && (shape & 32) != 0;
    if (!o.mft_in_pieces && (shape & 64) != 0) o.record_size = 4096;
    o.free_buffers = {leaf({u"freed"})};
    ntfs_builder::volume v = ntfs_builder::build(root, o);
    bool touched = false;
    // Each change: where (a structure and an offset into it, or anywhere on the volume)
    // and the byte.
    while (in.size >= 5) {
        const std::uint8_t which = in.next();
        std::uint64_t at = (in.next() | in.next() << 8 | in.next() << 16) % 4096;
        const std::uint8_t byte = in.next();
        std::uint64_t base = 0;
        switch (which % 5) {
            case 0: base = v.folder_at; break;
            case 1: base = v.buffer_at[which / 5 % v.buffer_at.size()]; break;
            case 2: base = v.mft_at; break;
            case 3: base = v.mft_extension_at; break;
            case 4: at = (at | std::uint64_t{which} << 12) * 61 % v.bytes.size(); break;
        }
        if (base + at < v.bytes.size()) {
            touched = touched || v.bytes[base + at] != byte;
            v.bytes[base + at] = byte;
        }
    }
    posix::ntfs_folder_records records;
    const posix::ntfs_walk_bounds bounds{64, 16, 1000, 1 << 16};
    const posix::ntfs_volume_fault fault = posix::read_ntfs_folder(v.reader(), o.folder, bounds, records);
    // Every byte read lay on the volume, and no more were read than the bounds allow.
    FUZZ_ASSERT(v.reads < 1000);
    if (fault == posix::ntfs_volume_fault::none) FUZZ_ASSERT(records.size() <= bounds.entries);
    if (!touched && o.extension_without_number) {
        FUZZ_ASSERT(fault == posix::ntfs_volume_fault::damaged);
    } else if (!touched) {
        FUZZ_ASSERT(fault == posix::ntfs_volume_fault::none && records.size() == 14);
        FUZZ_ASSERT(!records.position(L"deleted") && !records.position(L"freed"));
        const auto at = records.position(L"long name");
        FUZZ_ASSERT(at && std::wstring(records.record(*at).cAlternateFileName) == L"LONGNA~1");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decoders(data, size);
    whole_read(fuzz_reader{data, size});
    return 0;
}
