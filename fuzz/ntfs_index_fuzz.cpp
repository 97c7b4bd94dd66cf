// The NTFS index reader on a volume's bytes, which are outside input: each decoder on
// the input's bytes (a boot sector, a file record or an index buffer with its update
// sequence, mapping pairs, an attribute list, an index root and its node), and the whole
// read of a folder, and of $UpCase, with the input as the volume. Nothing may read outside what holds it
// or run unbounded; what decodes must hold together as the decoders promise. The seeds
// in fuzz/corpus/ntfs_index are volumes and structures the test builder lays out
// (fuzz/ntfs_index_seeds.cpp), and checks that they read as laid out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/ntfs_image.h"
#include "platform/posix/ntfs/volume/folder.h"
#include "platform/posix/ntfs/volume/index.h"
#include "platform/posix/ntfs/volume/mft.h"
#include "platform/posix/ntfs/volume/structures/attribute_list.h"
#include "platform/posix/ntfs/volume/structures/boot_sector.h"
#include "platform/posix/ntfs/volume/structures/file_record.h"
#include "platform/posix/ntfs/volume/structures/layout.h"
#include "platform/posix/ntfs/volume/structures/mapping_pairs.h"
#include "platform/posix/ntfs/volume/structures/update_sequence.h"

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
    if (const auto root = posix::decode_ntfs_index_root(bytes)) {
        FUZZ_ASSERT(root->buffer_size >= 512 && (root->buffer_size & (root->buffer_size - 1)) == 0);
        FUZZ_ASSERT(root->node.first <= root->node.end && root->node.end <= size);
        (void)posix::decode_ntfs_index_node(bytes, layout::index_root::index_header);
    }
    // A record of whole strides, mended, then decoded as a file record or, where it says
    // so, an index buffer.
    const std::size_t record_size = std::min<std::size_t>(size / 512, 8) * 512;
    if (record_size > 0) {
        std::vector<std::uint8_t> record(data, data + record_size);
        const std::vector<std::uint8_t> before = record;
        const bool buffer = std::memcmp(data, "INDX", 4) == 0;
        if (posix::apply_update_sequence(record, buffer ? layout::multi_sector_header::index_signature
                                                        : layout::multi_sector_header::file_signature)) {
            // Only the strides' last two bytes change.
            for (std::size_t i = 0; i < record.size(); ++i)
                if (i % 512 < 510) FUZZ_ASSERT(record[i] == before[i]);
            if (buffer) {
                std::uint64_t own_vcn = 0;
                for (std::size_t i = 8; i > 0; --i)
                    own_vcn = own_vcn << 8 | record[layout::index_buffer::this_block + i - 1];
                if (posix::ntfs_index_buffer_node(record, own_vcn))
                    (void)posix::decode_ntfs_index_node(record, layout::index_buffer::index_header);
            } else if (const auto decoded = posix::decode_ntfs_file_record(record, 0x10000)) {
                for (const auto& a : decoded->attributes)
                    if (!a.resident) check_runs(a.runs, a.lowest_vcn, a.highest_vcn, 0x10000);
            }
        } else {
            FUZZ_ASSERT(record == before || std::memcmp(record.data(), buffer ? "INDX" : "FILE", 4) == 0);
        }
        if (const auto node = posix::ntfs_index_buffer_node(record, data[0]))
            FUZZ_ASSERT(node->first <= node->end && node->end <= record.size());
    }
}

// The input as a volume; the folder read is the record its first byte names (where a
// boot sector holds its jump instruction, which no reader looks at).
void volume_read(const std::uint8_t* data, std::size_t size) {
    std::uint64_t reads = 0;
    const posix::ntfs_volume_reader read = image_reader({data, size}, reads);
    posix::ntfs_folder_records records;
    const posix::ntfs_walk_bounds bounds{64, 16, 1000, 1 << 16};
    const posix::ntfs_volume_fault fault = posix::read_ntfs_folder(read, size > 0 ? data[0] : 0, bounds, records);
    // No more were read than the bounds allow.
    FUZZ_ASSERT(reads < 1000);
    if (fault == posix::ntfs_volume_fault::none) {
        FUZZ_ASSERT(records.size() <= bounds.entries);
        // A record found by its name holds that name (a name the volume ends with a
        // zero unit cannot be told from a record's array).
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            const WIN32_FIND_DATAW record = records.record(i);
            std::size_t length = std::size(record.cFileName);
            while (length > 0 && record.cFileName[length - 1] == 0) --length;
            if (const auto at = records.position(std::wstring_view(record.cFileName, length), i + 1)) {
                const WIN32_FIND_DATAW found = records.record(at->indexed);
                FUZZ_ASSERT(
                    std::equal(std::begin(record.cFileName), std::end(record.cFileName), std::begin(found.cFileName)));
            }
        }
    }
}

// The input as a volume whose $UpCase is read: a table is had only where the read says so.
void upcase_read(const std::uint8_t* data, std::size_t size) {
    std::uint64_t reads = 0;
    std::optional<posix::ntfs_upcase_table> table;
    const posix::ntfs_volume_fault fault = posix::read_ntfs_upcase(image_reader({data, size}, reads), table);
    FUZZ_ASSERT(table.has_value() == (fault == posix::ntfs_volume_fault::none));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decoders(data, size);
    volume_read(data, size);
    upcase_read(data, size);
    return 0;
}
