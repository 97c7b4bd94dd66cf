/*
 * Reads file records and attribute values from an NTFS volume through a caller's read function.
 * Opening the table comes first: it takes the geometry from the boot sector and the table's runs
 * from record 0, and the other record functions need both. A record number then becomes a byte
 * offset in the table, and the stream reader turns that into places on the volume. Gathering a
 * file's attributes builds on this, following its attribute list into extension records. Sizes and
 * counts the volume claims are checked against bounds, and the first fault ends the work.
 */
#include "platform/posix/ntfs/volume/mft.h"

#include <algorithm>

#include "platform/posix/ntfs/volume/structures/attribute_list.h"
#include "platform/posix/ntfs/volume/structures/layout.h"
#include "platform/posix/ntfs/volume/structures/update_sequence.h"

namespace platform::posix {

namespace {

namespace layout = ntfs_layout;

// Windows keeps an attribute list within 256 KiB; the extension records one file's
// list may name are bounded too, far above what a fragmented index needs.
constexpr std::uint64_t largest_attribute_list = 256u << 10;
// Counts distinct records, after repeats in the list are dropped.
constexpr std::size_t largest_extension_count = 4096;
// Shared by all the attributes kept in one call, from the base record and its extensions together.
constexpr std::size_t largest_run_count = std::size_t{1} << 20;

// The unnamed $DATA extent of `record` that begins at `lowest_vcn`.
const ntfs_attribute* data_extent(const ntfs_file_record& record, std::uint64_t lowest_vcn) {
    // A stream split over several records has one extent in each place, told apart by its first
    // VCN. The pointer leads into `record` and lasts only as long as it does.
    for (const ntfs_attribute& attribute : record.attributes)
        if (attribute.type == layout::attribute_type::data && attribute.name.empty() && !attribute.resident &&
            attribute.lowest_vcn == lowest_vcn)
            return &attribute;
    return nullptr;
}

// Appends the runs of `extent` to `runs`, which must end where it begins.
bool append_extent(std::vector<ntfs_run>& runs, const ntfs_attribute& extent) {
    // With no runs yet the extent must begin at VCN 0; after a last run at VCN 100 of length 28 it
    // must begin at 128. This keeps the runs in VCN order, which the search in read_ntfs_stream
    // depends on.
    const std::uint64_t end = runs.empty() ? 0 : runs.back().vcn + runs.back().length;
    if (extent.lowest_vcn != end) return false;
    runs.insert(runs.end(), extent.runs.begin(), extent.runs.end());
    return true;
}

}  // namespace

// Fills all of `out` or returns a fault, in which case its front may already be overwritten. The
// runs must be in VCN order. One read may cross several runs, each pass of the loop serving the
// part that lies in one of them.
ntfs_volume_fault read_ntfs_stream(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                   std::span<const ntfs_run> runs, std::uint64_t offset, std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
        std::uint64_t at = 0;
        // A cluster size of zero would divide by zero below, and an offset that wraps would read
        // the stream's start instead of its end.
        if (cluster_size == 0 || __builtin_add_overflow(offset, done, &at)) return ntfs_volume_fault::damaged;
        const std::uint64_t vcn = at / cluster_size, within = at % cluster_size;
        // Finds the first run that begins after `vcn`, so the one before it is the only candidate.
        // With runs at VCN 0 and 8, VCN 5 finds the run at 8 and steps back to the one at 0.
        auto run = std::upper_bound(runs.begin(), runs.end(), vcn,
                                    [](std::uint64_t v, const ntfs_run& r) { return v < r.vcn; });
        if (run == runs.begin()) return ntfs_volume_fault::damaged;
        --run;
        // The candidate may end before `vcn`, in a gap or past the last run. A sparse run has no
        // clusters to read.
        if (vcn - run->vcn >= run->length || run->sparse) return ntfs_volume_fault::damaged;
        // The runs lie on the volume, whose bytes a 64-bit count holds.
        const std::uint64_t left = (run->length - (vcn - run->vcn)) * cluster_size - within;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, left));
        if (!read((run->lcn + (vcn - run->vcn)) * cluster_size + within, out.subspan(done, n)))
            return ntfs_volume_fault::unreadable;
        done += n;
    }
    return ntfs_volume_fault::none;
}

// `largest` is checked before any room is made, so a size claimed by the volume cannot set how
// much memory is taken.
ntfs_volume_fault read_ntfs_attribute_value(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                            const ntfs_attribute& attribute, std::uint64_t largest,
                                            std::vector<std::uint8_t>& out) {
    if (attribute.resident) {
        if (attribute.value.size() > largest) return ntfs_volume_fault::too_large;
        out = attribute.value;
        return ntfs_volume_fault::none;
    }
    // A later extent holds only a middle part of the value, and clusters stored otherwise are not
    // the value's own bytes.
    if (attribute.lowest_vcn != 0 || (attribute.flags & layout::attribute_record::stored_otherwise) != 0)
        return ntfs_volume_fault::damaged;
    if (attribute.file_size > largest) return ntfs_volume_fault::too_large;
    // Where the runs of this one extent do not reach the whole size, the read below ends as
    // damaged.
    out.assign(static_cast<std::size_t>(attribute.file_size), 0);
    return read_ntfs_stream(read, cluster_size, attribute.runs, 0, out);
}

ntfs_volume_fault open_ntfs_mft(const ntfs_volume_reader& read, ntfs_mft& out) {
    std::vector<std::uint8_t> sector(layout::boot_sector::size);
    if (!read(0, sector)) return ntfs_volume_fault::unreadable;
    const std::optional<ntfs_geometry> geometry = decode_ntfs_boot_sector(sector);
    if (!geometry) return ntfs_volume_fault::not_ntfs;
    // Clears what an earlier use left. While the record count is 0, read_ntfs_record refuses every
    // number.
    out = ntfs_mft{*geometry, {}, 0};
    // Record 0, $MFT's own, opens the table's first run.
    std::vector<std::uint8_t> bytes(geometry->record_size);
    // Read straight from its cluster, as there are no runs yet to find it through.
    if (!read(geometry->mft_lcn * geometry->cluster_size, bytes)) return ntfs_volume_fault::unreadable;
    if (!apply_update_sequence(bytes, layout::multi_sector_header::file_signature)) return ntfs_volume_fault::damaged;
    const std::optional<ntfs_file_record> own = decode_ntfs_file_record(bytes, geometry->clusters);
    // Record 0 must be in use and a base record. A number of its own is optional here, but must be
    // 0 where present.
    if (!own || (own->flags & layout::file_record::in_use) == 0 || own->base_file_record != 0 ||
        own->segment_number.value_or(0) != 0)
        return ntfs_volume_fault::damaged;
    const ntfs_attribute* first = data_extent(*own, 0);
    if (first == nullptr || (first->flags & layout::attribute_record::stored_otherwise) != 0 ||
        !append_extent(out.runs, *first))
        return ntfs_volume_fault::damaged;
    // Kept until the end, because the record count is a running figure while the later runs are
    // being gathered.
    const std::uint64_t data_size = first->file_size;
    // A table too fragmented for one record: its attribute list names the extension
    // records that hold the later runs, which the runs known so far reach.
    for (const ntfs_attribute& attribute : own->attributes) {
        if (attribute.type != layout::attribute_type::attribute_list) continue;
        std::vector<std::uint8_t> value;
        if (const ntfs_volume_fault fault =
                read_ntfs_attribute_value(read, geometry->cluster_size, attribute, largest_attribute_list, value);
            fault != ntfs_volume_fault::none)
            return fault;
        const std::optional<std::vector<ntfs_attribute_list_entry>> entries = decode_attribute_list(value);
        if (!entries) return ntfs_volume_fault::damaged;
        // The record's number is 0, so its reference is the sequence number alone: 1 gives
        // 0x0001000000000000.
        const std::uint64_t own_reference = std::uint64_t{own->sequence_number} << 48;
        for (const ntfs_attribute_list_entry& entry : *entries) {
            // The extent at VCN 0 was taken above; appending it again would fail as out of order.
            if (entry.type != layout::attribute_type::data || !entry.name.empty() || entry.lowest_vcn == 0) continue;
            const std::uint64_t number = entry.segment_reference & layout::segment_number_mask;
            ntfs_file_record extension;
            if (number == 0) {
                extension = *own;
            } else {
                // Records reached so far: a record the runs do not reach yet is damage.
                if (out.runs.empty()) return ntfs_volume_fault::damaged;
                // Only records inside the runs gathered so far can be read. Multiplying before
                // dividing matters where a cluster is smaller than a record: 3 clusters of 512
                // bytes hold one record of 1024, but 512 / 1024 alone would give 0.
                out.records = out.runs.back().vcn + out.runs.back().length;
                out.records = out.records * geometry->cluster_size / geometry->record_size;
                if (const ntfs_volume_fault fault = read_ntfs_record(read, out, number, extension);
                    fault != ntfs_volume_fault::none)
                    return fault;
                // As a folder's: one that holds no number of its own could be any record.
                if ((extension.flags & layout::file_record::in_use) == 0 ||
                    extension.base_file_record != own_reference || (own->segment_number && !extension.segment_number))
                    return ntfs_volume_fault::damaged;
            }
            const ntfs_attribute* extent = data_extent(extension, entry.lowest_vcn);
            // The list must therefore name the extents in VCN order without a gap.
            if (extent == nullptr || !append_extent(out.runs, *extent)) return ntfs_volume_fault::damaged;
        }
    }
    // Now the table's full count, with an incomplete record at the end left out. Should the runs
    // stop short of it, reading such a record faults in read_ntfs_stream.
    out.records = data_size / geometry->record_size;
    return ntfs_volume_fault::none;
}

// Record 20 of 1 KiB lies at byte 20480 of the table. Whether the record is in use is left to the
// caller, and `out` changes only on success.
ntfs_volume_fault read_ntfs_record(const ntfs_volume_reader& read, const ntfs_mft& mft, std::uint64_t number,
                                   ntfs_file_record& out) {
    if (number >= mft.records) return ntfs_volume_fault::damaged;
    std::vector<std::uint8_t> bytes(mft.geometry.record_size);
    if (const ntfs_volume_fault fault =
            read_ntfs_stream(read, mft.geometry.cluster_size, mft.runs, number * mft.geometry.record_size, bytes);
        fault != ntfs_volume_fault::none)
        return fault;
    // Must come before decoding: until then the last two bytes of each 512-byte unit hold check
    // values in place of the record's data.
    if (!apply_update_sequence(bytes, layout::multi_sector_header::file_signature)) return ntfs_volume_fault::damaged;
    std::optional<ntfs_file_record> record = decode_ntfs_file_record(bytes, mft.geometry.clusters);
    // A record stores only the low 32 bits of its number, so only those are compared. One that
    // stores none passes here, and callers decide whether that will do.
    if (!record || (record->segment_number && *record->segment_number != (number & 0xFFFFFFFF)))
        return ntfs_volume_fault::damaged;
    out = std::move(*record);
    return ntfs_volume_fault::none;
}

// The base record's attributes come first in `out`, then those of the extensions by record number,
// which need not be VCN order.
ntfs_volume_fault read_ntfs_attributes(const ntfs_volume_reader& read, const ntfs_mft& mft, std::uint64_t number,
                                       std::span<const std::uint32_t> types, std::u16string_view name,
                                       ntfs_file_record& base, std::vector<ntfs_attribute>& out) {
    if (const ntfs_volume_fault fault = read_ntfs_record(read, mft, number, base); fault != ntfs_volume_fault::none)
        return fault;
    // A freed record, or one that is itself an extension of another file, cannot stand for the
    // folder.
    if ((base.flags & layout::file_record::in_use) == 0 || base.base_file_record != 0)
        return ntfs_volume_fault::not_the_folder;
    out.clear();
    std::size_t runs = 0;
    // Only what is asked for is kept, within a bound on runs: extension records are the
    // volume's word, and each may hold thousands of runs.
    const auto keep = [&](const std::vector<ntfs_attribute>& attributes) {
        for (const ntfs_attribute& attribute : attributes) {
            if (attribute.name != name || std::find(types.begin(), types.end(), attribute.type) == types.end())
                continue;
            // Added before the check, so exactly the bound still passes.
            runs += attribute.runs.size();
            if (runs > largest_run_count) return false;
            out.push_back(attribute);
        }
        return true;
    };
    if (!keep(base.attributes)) return ntfs_volume_fault::too_large;
    const auto list = std::find_if(base.attributes.begin(), base.attributes.end(), [](const ntfs_attribute& a) {
        return a.type == layout::attribute_type::attribute_list;
    });
    if (list == base.attributes.end()) return ntfs_volume_fault::none;
    std::vector<std::uint8_t> value;
    if (const ntfs_volume_fault fault =
            read_ntfs_attribute_value(read, mft.geometry.cluster_size, *list, largest_attribute_list, value);
        fault != ntfs_volume_fault::none)
        return fault;
    const std::optional<std::vector<ntfs_attribute_list_entry>> entries = decode_attribute_list(value);
    if (!entries) return ntfs_volume_fault::damaged;
    // Includes the sequence number, so an extension left from an earlier use of the same record
    // does not match. Record 20 with sequence 3 gives 0x0003000000000014.
    const std::uint64_t base_reference = number | std::uint64_t{base.sequence_number} << 48;
    std::vector<std::uint64_t> segments;
    for (const ntfs_attribute_list_entry& entry : *entries) {
        const std::uint64_t segment = entry.segment_reference & layout::segment_number_mask;
        // The list also names attributes held in the base record, which are already kept.
        if (segment != number) segments.push_back(segment);
    }
    // A list often names one record several times. Read once for each, it would put its attributes
    // into `out` more than once.
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
    if (segments.size() > largest_extension_count) return ntfs_volume_fault::too_large;
    for (const std::uint64_t segment : segments) {
        ntfs_file_record extension;
        if (const ntfs_volume_fault fault = read_ntfs_record(read, mft, segment, extension);
            fault != ntfs_volume_fault::none)
            return fault;
        // A record that does not hold its own number could be any record, the same one
        // read under many numbers.
        if ((extension.flags & layout::file_record::in_use) == 0 || extension.base_file_record != base_reference ||
            (base.segment_number && !extension.segment_number))
            return ntfs_volume_fault::damaged;
        if (!keep(extension.attributes)) return ntfs_volume_fault::too_large;
    }
    return ntfs_volume_fault::none;
}

}  // namespace platform::posix
