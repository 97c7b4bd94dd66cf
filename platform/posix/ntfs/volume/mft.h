// An NTFS volume read through the reader the caller gives (a device, an image in
// memory): a nonresident attribute's bytes through its runs, and the file record table
// ($MFT) that finds a record by its number, following attribute lists into extension
// records. The structures read are decoded by structures/, which checks every offset,
// length, count and run against what holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/posix/ntfs/volume/structures/boot_sector.h"
#include "platform/posix/ntfs/volume/structures/file_record.h"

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
