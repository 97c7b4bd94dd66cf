/*
 * Turns the bytes of a folder's $I30 index, a B-tree of file names, into its keys in the tree's
 * order. ntfs_index_streams_of gathers the root's value, the allocation's runs and the bitmap of
 * buffers from the folder's attributes; walk_ntfs_index takes these and goes depth first from the
 * root, reading buffers through the caller's reader. A buffer has its sectors restored, then its
 * own number compared, then its node's span found, before entries are decoded from it one at a
 * time. Lengths and offsets come from the volume, so they are checked against the bytes at hand,
 * and a mismatch ends the work with a fault or an empty result.
 */
#include "platform/posix/ntfs/volume/index.h"

#include <algorithm>

#include "platform/posix/ntfs/volume/structures/bytes.h"
#include "platform/posix/ntfs/volume/structures/layout.h"
#include "platform/posix/ntfs/volume/structures/update_sequence.h"

namespace platform::posix {

namespace {

namespace layout = ntfs_layout;

constexpr std::u16string_view i30 = u"$I30";
// A bitmap of one bit per buffer: 32 KiB covers the most buffers a walk may read, and
// a larger one is still read (a bitmap may run past its allocation) up to 1 MiB.
constexpr std::uint64_t largest_bitmap = 1u << 20;
// The largest buffer Windows or any other writer makes is 4 KiB; 64 KiB bounds a claim.
constexpr std::uint32_t smallest_buffer = 512;
constexpr std::uint32_t largest_buffer = 64u << 10;

// Reads the fields first and asks failed() once at the end, before the units are touched. On
// false, `out` may already be partly overwritten.
bool decode_key(std::span<const std::uint8_t> key, std::uint64_t file_reference, ntfs_file_name_key& out) {
    namespace name = layout::file_name;
    bounded_bytes k(key);
    out.file_reference = file_reference;
    out.creation_time = k.u64(name::creation_time);
    out.last_modification_time = k.u64(name::last_modification_time);
    out.last_access_time = k.u64(name::last_access_time);
    out.file_size = k.u64(name::file_size);
    out.file_attributes = k.u32(name::file_attributes);
    out.reparse_point_tag = k.u32(name::reparse_point_tag);
    // A count of UTF-16 units in one byte: 255 at most, so the name takes up to 510 bytes.
    const std::size_t length = k.u8(name::file_name_length);
    out.name_space = k.u8(name::flags);
    const std::span<const std::uint8_t> units = k.span(name::name, 2 * length);
    if (k.failed() || out.name_space > name::win32_and_dos) return false;
    out.name.resize(length);
    for (std::size_t i = 0; i < length; ++i) out.name[i] = static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8);
    return true;
}

// Index 10 is bit 2 of byte 1. A buffer past the bitmap's end counts as free.
bool bit_set(const std::vector<std::uint8_t>& bitmap, std::uint64_t index) {
    return index / 8 < bitmap.size() && (bitmap[index / 8] >> (index % 8) & 1) != 0;
}

bool is_i30(const ntfs_attribute& attribute, std::uint32_t type) {
    return attribute.type == type && attribute.name == i30;
}

}  // namespace

// Both offsets in the header count from the header, not from the structure: with the header at 24,
// a first entry at 40 and 200 bytes in use, the span is 64 to 224. A span may be empty; decoding
// its first entry then fails.
std::optional<ntfs_node_span> ntfs_index_node_span(std::span<const std::uint8_t> structure, std::size_t header_at) {
    namespace header = layout::index_header;
    bounded_bytes b(structure);
    const std::size_t first = b.u32(header_at + header::first_index_entry);
    const std::size_t in_use = b.u32(header_at + header::first_free_byte);
    if (b.failed() || first < header::size || first % 8 != 0 || first > in_use || !b.holds(header_at, in_use))
        return std::nullopt;
    return ntfs_node_span{header_at + first, header_at + in_use};
}

// Returns the entry's length, which is the step to the next one, or 0 where the entry is refused.
// An end entry has no key, so out.key keeps what it held before.
std::size_t decode_ntfs_index_entry(std::span<const std::uint8_t> structure, std::size_t at, std::size_t end,
                                    ntfs_node_entry& out) {
    namespace entry = layout::index_entry;
    // `at` is compared with `end` first, so that the subtraction cannot wrap.
    if (at > end || end > structure.size() || end - at < entry::size) return 0;
    bounded_bytes e(structure.subspan(at, end - at));
    const std::uint64_t file_reference = e.u64(entry::file_reference);
    const std::size_t length = e.u16(entry::length);
    const std::size_t key_length = e.u16(entry::attribute_length);
    const std::uint16_t flags = e.u16(entry::flags);
    if (e.failed() || length < entry::size || length % 8 != 0 || length > end - at) return 0;
    std::size_t key_room = length - entry::key;
    out.child.reset();
    if ((flags & entry::node) != 0) {
        if (key_room < 8) return 0;
        // The child's number fills the last 8 bytes of the entry, so the key may not reach into
        // them. An entry of 96 bytes has 80 after its 16-byte head, and 72 for the key if it has a
        // child.
        key_room -= 8;
        out.child = e.u64(length - 8);
    }
    out.end = (flags & entry::end) != 0;
    if (!out.end) {
        if (key_length < layout::file_name::name || key_length > key_room) return 0;
        if (!decode_key(structure.subspan(at + entry::key, key_length), file_reference, out.key)) return 0;
    }
    return length;
}

std::optional<std::vector<ntfs_node_entry>> decode_ntfs_index_node(std::span<const std::uint8_t> structure,
                                                                   std::size_t header_at) {
    const std::optional<ntfs_node_span> node = ntfs_index_node_span(structure, header_at);
    if (!node) return std::nullopt;
    std::vector<ntfs_node_entry> entries;
    // Each entry takes 16 bytes at least: the loop ends within the bytes in use.
    for (std::size_t at = node->first;;) {
        ntfs_node_entry e;
        const std::size_t length = decode_ntfs_index_entry(structure, at, node->end, e);
        if (length == 0) return std::nullopt;
        entries.push_back(std::move(e));
        // The end entry is the one way out with a result: a node that runs out of bytes without
        // one makes the next decode return 0.
        if (entries.back().end) return entries;
        at += length;
    }
}

std::optional<ntfs_index_root> decode_ntfs_index_root(std::span<const std::uint8_t> value) {
    namespace root = layout::index_root;
    bounded_bytes b(value);
    const std::uint32_t indexed = b.u32(root::indexed_attribute_type);
    const std::uint32_t collation = b.u32(root::collation_rule);
    ntfs_index_root out;
    out.buffer_size = b.u32(root::bytes_per_index_buffer);
    out.has_children =
        (b.u8(root::index_header + layout::index_header::flags) & layout::index_header::has_children) != 0;
    // The mask tests for a power of two: 4096 & 4095 is 0, 3000 & 2999 is not. Zero would pass it
    // too, and is caught by the lower bound.
    if (b.failed() || indexed != layout::attribute_type::file_name || collation != root::collation_file_name ||
        (out.buffer_size & (out.buffer_size - 1)) != 0 || out.buffer_size < smallest_buffer ||
        out.buffer_size > largest_buffer)
        return std::nullopt;
    const std::optional<ntfs_node_span> node = ntfs_index_node_span(value, root::index_header);
    if (!node) return std::nullopt;
    out.node = *node;
    return out;
}

// A buffer records its own number, so one read from the wrong place is noticed here. The update
// sequence must have been applied to it first.
std::optional<ntfs_node_span> ntfs_index_buffer_node(std::span<const std::uint8_t> buffer, std::uint64_t vcn) {
    bounded_bytes b(buffer);
    const std::uint64_t own = b.u64(layout::index_buffer::this_block);
    if (b.failed() || own != vcn) return std::nullopt;
    return ntfs_index_node_span(buffer, layout::index_buffer::index_header);
}

ntfs_volume_fault ntfs_index_streams_of(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                        const std::vector<ntfs_attribute>& attributes, ntfs_index_streams& out) {
    namespace type = layout::attribute_type;
    out = {};
    bool have_root = false;
    // Pointers into `attributes`, which stays unchanged for the whole call.
    std::vector<const ntfs_attribute*> extents;
    for (const ntfs_attribute& attribute : attributes) {
        if (is_i30(attribute, type::index_root)) {
            if (have_root || !attribute.resident) return ntfs_volume_fault::damaged;
            out.root = attribute.value;
            have_root = true;
        } else if (is_i30(attribute, type::index_allocation)) {
            if (attribute.resident || (attribute.flags & layout::attribute_record::stored_otherwise) != 0)
                return ntfs_volume_fault::damaged;
            extents.push_back(&attribute);
        } else if (is_i30(attribute, type::bitmap)) {
            if (const ntfs_volume_fault fault =
                    read_ntfs_attribute_value(read, cluster_size, attribute, largest_bitmap, out.bitmap);
                fault != ntfs_volume_fault::none)
                return fault;
        }
    }
    if (!have_root) return ntfs_volume_fault::damaged;
    // An allocation spread over extension records comes in extents, each where the
    // one before ends; the first holds the stream's size.
    std::sort(extents.begin(), extents.end(),
              [](const ntfs_attribute* a, const ntfs_attribute* b) { return a->lowest_vcn < b->lowest_vcn; });
    for (const ntfs_attribute* extent : extents) {
        // With runs covering clusters 0 to 7, the next extent must start at 8; a gap, an overlap
        // or a missing first extent is damage. A small folder has no allocation at all, and the
        // loop is then skipped.
        const std::uint64_t end = out.allocation.empty() ? 0 : out.allocation.back().vcn + out.allocation.back().length;
        if (extent->lowest_vcn != end) return ntfs_volume_fault::damaged;
        if (extent->lowest_vcn == 0) out.allocation_size = extent->file_size;
        out.allocation.insert(out.allocation.end(), extent->runs.begin(), extent->runs.end());
    }
    return ntfs_volume_fault::none;
}

// Gives the keys in order: if key c has a child holding a and b, and the end entry has one holding
// d, visit() gets a, b, c, d. Keys may have been given before a fault is returned, so a caller
// must not take them for the whole folder. The key passed is reused for later entries and holds
// for the call alone.
ntfs_volume_fault walk_ntfs_index(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                  const ntfs_index_streams& streams, const ntfs_walk_bounds& bounds,
                                  const std::function<void(const ntfs_file_name_key&, std::uint64_t node)>& visit) {
    const std::optional<ntfs_index_root> root = decode_ntfs_index_root(streams.root);
    if (!root || cluster_size == 0) return ntfs_volume_fault::damaged;
    const std::uint32_t buffer_size = root->buffer_size;
    // Children are numbered in clusters, or in 512-byte units where a buffer is smaller than a
    // cluster. With 4 KiB buffers and 64 KiB clusters, number 8 is offset 4096, the second buffer.
    const std::uint64_t vcn_unit = buffer_size >= cluster_size ? cluster_size : layout::update_sequence_stride;
    const std::uint64_t buffers = streams.allocation_size / buffer_size;
    // Checked before `visited` is sized, so that a claimed allocation size cannot demand unbounded
    // memory.
    if (buffers > bounds.buffers) return ntfs_volume_fault::too_large;
    std::vector<bool> visited(static_cast<std::size_t>(buffers), false);

    // The path from the root to the node at hand, a level each; in each node, the entry
    // at hand, whose key is given once the tree below it has been. A level's bytes are
    // kept for the next node at that depth.
    struct level {
        std::vector<std::uint8_t> bytes;
        std::size_t at = 0, end = 0;
        std::size_t length = 0;  // of the entry at `at`; 0 until it is decoded
        bool below_done = false;
        std::uint64_t node = 0;  // as visit() is told it
        ntfs_node_entry entry;
    };
    std::vector<level> path(1);
    path[0].bytes = streams.root;
    path[0].at = root->node.first;
    path[0].end = root->node.end;
    std::size_t depth = 1, buffers_read = 0, given = 0, name_units = 0;
    while (depth > 0) {
        level& at = path[depth - 1];
        if (at.length == 0) {
            at.length = decode_ntfs_index_entry(at.bytes, at.at, at.end, at.entry);
            // Each entry takes 16 bytes at least: a node without an end entry ends here.
            if (at.length == 0) return ntfs_volume_fault::damaged;
        }
        if (at.entry.child && !at.below_done) {
            // Set before going down, so that on the way back this entry gives its key and does not
            // descend again.
            at.below_done = true;
            if (depth >= bounds.depth) return ntfs_volume_fault::too_large;
            const std::uint64_t vcn = *at.entry.child;
            // Dividing the size keeps the product below from overflowing. A number just at the end
            // still passes, and is refused by the comparison with `buffers`.
            if (vcn > streams.allocation_size / vcn_unit) return ntfs_volume_fault::damaged;
            const std::uint64_t offset = vcn * vcn_unit;
            if (offset % buffer_size != 0 || offset / buffer_size >= buffers) return ntfs_volume_fault::damaged;
            const std::uint64_t index = offset / buffer_size;
            // A buffer the bitmap calls free holds no part of the tree, only what was.
            if (!bit_set(streams.bitmap, index)) return ntfs_volume_fault::damaged;
            // Catches a cycle, and also a buffer that two entries point to, whose keys would
            // otherwise be given twice.
            if (visited[index]) return ntfs_volume_fault::loop;
            visited[index] = true;
            if (++buffers_read > bounds.buffers) return ntfs_volume_fault::too_large;
            // Growing the vector may move its levels, which would leave `at` dangling; its child's
            // number was copied out earlier.
            if (path.size() == depth) path.emplace_back();
            level& below = path[depth];  // `at` is not used again before this level is done
            below.bytes.resize(buffer_size);
            if (const ntfs_volume_fault fault =
                    read_ntfs_stream(read, cluster_size, streams.allocation, offset, below.bytes);
                fault != ntfs_volume_fault::none)
                return fault;
            // Until this is done the last two bytes of each 512-byte stride hold the sequence
            // number in place of the data, so nothing in the buffer may be decoded before it.
            if (!apply_update_sequence(below.bytes, layout::multi_sector_header::index_signature))
                return ntfs_volume_fault::damaged;
            const std::optional<ntfs_node_span> node = ntfs_index_buffer_node(below.bytes, vcn);
            if (!node) return ntfs_volume_fault::damaged;
            below.at = node->first;
            below.end = node->end;
            // The level may be left over from an earlier node at this depth, so its progress is
            // cleared; a stale length would skip decoding the first entry.
            below.length = 0;
            below.below_done = false;
            below.node = index + 1;
            ++depth;
            continue;
        }
        // The end entry's child, with the keys after the node's last one, has been walked by now.
        // Going up returns to the parent's entry, whose key is next; leaving the root brings depth
        // to 0 and ends the walk.
        if (at.entry.end) {
            --depth;
            continue;
        }
        name_units += at.entry.key.name.size();
        // Tested before the call, so visit() never gets more keys than bounds.entries.
        if (++given > bounds.entries || name_units > bounds.name_units) return ntfs_volume_fault::too_large;
        visit(at.entry.key, at.node);
        at.at += at.length;
        at.length = 0;
        at.below_done = false;
    }
    return ntfs_volume_fault::none;
}

}  // namespace platform::posix
