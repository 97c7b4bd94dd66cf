// An NTFS volume's own structures, up to a file's attributes: the boot sector, the
// update sequence that guards every multi-sector record, file records and their
// attributes, the mapping pairs (runs) of a nonresident attribute, the attribute list
// of a file whose attributes spill into extension records, and the file record table
// ($MFT) that finds a record by its number. A volume's bytes are outside input: every
// offset, length, count and run is checked against what holds it, and the decoders
// are pure functions of bytes; the volume is read only through the reader the caller
// gives (a device, an image in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// Why a read of the volume's structures stopped short.
enum class ntfs_volume_fault {
    none,
    unreadable,  // the reader could not give the bytes
    not_ntfs,  // no NTFS boot sector
    damaged,  // a structure that does not hold together: a check value, an offset, a run
    not_the_folder,  // the record asked for is not a folder in use
    loop,  // the index's tree leads back into itself
    too_large,  // past a bound on what one folder's read may take
};

// Reads `out.size()` bytes at byte `offset` of the volume; false where they cannot all
// be read.
using ntfs_volume_reader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// What the boot sector says of the volume's layout.
struct ntfs_geometry {
    std::uint32_t sector_size = 0;
    std::uint32_t cluster_size = 0;  // 256 bytes to 2 MiB
    std::uint64_t clusters = 0;  // on the volume
    std::uint64_t mft_lcn = 0;  // the cluster where the file record table begins
    std::uint32_t record_size = 0;  // of a file record: 512 bytes to 64 KiB
};

// The geometry of the boot sector `sector` (its first 512 bytes or more); none where
// it is not an NTFS boot sector whose sizes hold together. The two sizes it gives in
// clusters are a count of clusters where positive, and 2^-n bytes where negative.
std::optional<ntfs_geometry> decode_ntfs_boot_sector(std::span<const std::uint8_t> sector);

// Checks the update sequence of a multi-sector record (a file record, an index buffer)
// with signature `signature` and puts back the bytes it holds for the end of each
// 512-byte stride. False where the record is damaged: another signature, an array that
// does not fit or does not count the strides, a stride whose end is not the check value.
bool apply_update_sequence(std::span<std::uint8_t> record, std::uint32_t signature);

// One run of a nonresident attribute: `length` clusters from `vcn` on, at cluster
// `lcn` of the volume, or none stored (sparse).
struct ntfs_run {
    std::uint64_t vcn = 0;
    std::uint64_t length = 0;
    std::uint64_t lcn = 0;
    bool sparse = false;
};

// The runs of the mapping pairs `pairs` of an attribute extent covering the VCNs
// `lowest_vcn` to `highest_vcn`, on a volume of `clusters` clusters; none where a pair
// does not fit, a length is not positive, a run lies off the volume, or the runs do
// not cover exactly those VCNs.
std::optional<std::vector<ntfs_run>> decode_mapping_pairs(std::span<const std::uint8_t> pairs, std::uint64_t lowest_vcn,
                                                          std::uint64_t highest_vcn, std::uint64_t clusters);

// One attribute of a file record; a resident one's value copied, a nonresident one's
// runs decoded.
struct ntfs_attribute {
    std::uint32_t type = 0;
    std::u16string name;
    std::uint16_t flags = 0;
    bool resident = true;
    std::vector<std::uint8_t> value;  // resident
    std::uint64_t lowest_vcn = 0;  // nonresident, and below
    std::uint64_t highest_vcn = 0;
    std::vector<ntfs_run> runs;
    std::uint64_t file_size = 0;  // the first extent's (lowest_vcn 0) only
};

// A file record, its update sequence applied.
struct ntfs_file_record {
    std::uint16_t sequence_number = 0;
    std::uint16_t flags = 0;
    std::uint64_t base_file_record = 0;  // a file reference; 0 in a base record
    std::optional<std::uint32_t> segment_number;  // where the record holds its own number
    std::vector<ntfs_attribute> attributes;
};

// The file record `record` (its update sequence applied) on a volume of `clusters`
// clusters; none where its header, an attribute or a run does not hold together.
std::optional<ntfs_file_record> decode_ntfs_file_record(std::span<const std::uint8_t> record, std::uint64_t clusters);

// One entry of an attribute list: an attribute of the file and the record that holds it.
struct ntfs_attribute_list_entry {
    std::uint32_t type = 0;
    std::u16string name;
    std::uint64_t lowest_vcn = 0;
    std::uint64_t segment_reference = 0;  // a file reference
};

// The entries of the attribute list `value`; none where one does not fit.
std::optional<std::vector<ntfs_attribute_list_entry>> decode_attribute_list(std::span<const std::uint8_t> value);

// Reads `out.size()` bytes at byte `offset` of a nonresident stream whose runs, in VCN
// order, are `runs`: damaged where a byte lies in no run or in a sparse one.
ntfs_volume_fault read_ntfs_stream(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                   std::span<const ntfs_run> runs, std::uint64_t offset, std::span<std::uint8_t> out);

// The value of `attribute` whole: a resident one's as held, a nonresident one's read
// from its runs; too large where it is larger than `largest` bytes, damaged where a
// nonresident one is stored compressed, encrypted or sparse.
ntfs_volume_fault read_ntfs_attribute_value(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                            const ntfs_attribute& attribute, std::uint64_t largest,
                                            std::vector<std::uint8_t>& out);

// The volume's file record table: where each record lies.
struct ntfs_mft {
    ntfs_geometry geometry;
    std::vector<ntfs_run> runs;  // of $MFT's data, in VCN order
    std::uint64_t records = 0;  // how many its data holds
};

// Reads the boot sector and $MFT's own record (record 0), following its attribute
// list into extension records where its data is too fragmented for one record.
ntfs_volume_fault open_ntfs_mft(const ntfs_volume_reader& read, ntfs_mft& out);

// Reads the file record `number` into `out`, its update sequence applied.
ntfs_volume_fault read_ntfs_record(const ntfs_volume_reader& read, const ntfs_mft& mft, std::uint64_t number,
                                   ntfs_file_record& out);

// The attributes of type `type` named `name` of the file whose base record is
// `number`, read from its base record and, where it has an attribute list, from the
// extension records the list names; `base` gets the base record. Each extension record
// must be in use, name this base record as its own and, where the base record holds
// its own number, hold its own too; the runs kept are bounded (a million: a GiB of
// index in single clusters of 4 KiB, and four times that).
ntfs_volume_fault read_ntfs_attributes(const ntfs_volume_reader& read, const ntfs_mft& mft, std::uint64_t number,
                                       std::span<const std::uint32_t> types, std::u16string_view name,
                                       ntfs_file_record& base, std::vector<ntfs_attribute>& out);

}  // namespace platform::posix
