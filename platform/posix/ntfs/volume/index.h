// A folder's $I30 index on an NTFS volume: its entries' keys (each a $FILE_NAME with
// the copy of the file's times, sizes, attribute word and reparse tag that a Windows
// directory query returns), read by walking the index's B-tree in order from its
// root. Only what the tree leads to is read: never the bytes after a node's last
// entry nor a buffer the index's bitmap marks free, where entries of deleted files
// survive. The walk carries its own bounds and stops with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/ntfs/volume/mft.h"

namespace platform::posix {

// One entry's key, as the index holds it.
struct ntfs_file_name_key {
    std::uint64_t file_reference = 0;  // the entry's file: its record and sequence number
    std::uint64_t creation_time = 0;
    std::uint64_t last_modification_time = 0;
    std::uint64_t last_access_time = 0;
    std::uint64_t file_size = 0;
    std::uint32_t file_attributes = 0;
    std::uint32_t reparse_point_tag = 0;  // the packed EA size where not a reparse point
    std::uint8_t name_space = 0;  // POSIX, Win32, DOS, or Win32 and DOS (ntfs_layout::file_name)
    std::u16string name;
};

// One entry of an index node: a key (none in the node's end entry), and the VCN of
// the buffer below it, where it has one.
struct ntfs_node_entry {
    bool end = false;
    ntfs_file_name_key key;
    std::optional<std::uint64_t> child;
};

// Where the entries of an index node begin and end in the structure that holds it.
struct ntfs_node_span {
    std::size_t first = 0;
    std::size_t end = 0;
};

// The entries of the index node whose INDEX_HEADER lies at `header_at` of
// `structure` (an INDEX_ROOT's value, or an index buffer with its update sequence
// applied): from its first entry to the end of the bytes the header says are in use.
// None where they do not lie inside.
std::optional<ntfs_node_span> ntfs_index_node_span(std::span<const std::uint8_t> structure, std::size_t header_at);

// Decodes the entry at `at` of `structure`, whose node's entries end at `end`, into
// `out`, reusing its key's room: the entry's length, or 0 where it does not fit, its
// key is not a $FILE_NAME that fits, or a child's VCN has no room.
std::size_t decode_ntfs_index_entry(std::span<const std::uint8_t> structure, std::size_t at, std::size_t end,
                                    ntfs_node_entry& out);

// Every entry of a node to its end entry; none where one does not decode or no end
// entry closes the node within its bytes in use.
std::optional<std::vector<ntfs_node_entry>> decode_ntfs_index_node(std::span<const std::uint8_t> structure,
                                                                   std::size_t header_at);

// An INDEX_ROOT of file names: the size of its index buffers, and its node.
struct ntfs_index_root {
    std::uint32_t buffer_size = 0;
    bool has_children = false;
    ntfs_node_span node;
};

// The $I30 root `value`; none where it does not index file names by name, its buffer
// size is not a power of two of 512 bytes to 64 KiB, or its node does not lie inside.
std::optional<ntfs_index_root> decode_ntfs_index_root(std::span<const std::uint8_t> value);

// The node of the index buffer `buffer` (its update sequence applied), which the tree
// reached as VCN `vcn`; none where the buffer names another VCN as its own or its node
// does not lie inside.
std::optional<ntfs_node_span> ntfs_index_buffer_node(std::span<const std::uint8_t> buffer, std::uint64_t vcn);

// A folder's $I30 index as its attributes hold it.
struct ntfs_index_streams {
    std::vector<std::uint8_t> root;  // INDEX_ROOT's value
    std::vector<ntfs_run> allocation;  // INDEX_ALLOCATION's runs, in VCN order; none in a small folder
    std::uint64_t allocation_size = 0;  // its bytes
    std::vector<std::uint8_t> bitmap;  // BITMAP: a bit per buffer of the allocation, set where in use
};

// The $I30 streams among a folder's attributes; damaged where the root is missing or
// not resident, the allocation's extents do not follow each other, or its storage is
// compressed, encrypted or sparse.
ntfs_volume_fault ntfs_index_streams_of(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                        const std::vector<ntfs_attribute>& attributes, ntfs_index_streams& out);

// Bounds on one walk: the buffers it may read (262,144: a GiB of the 4 KiB buffers every
// writer makes), how deep the tree may be, how many entries and how many units of
// names it may give (what a folder of two million entries of 32 units each takes: some
// 200 MiB held).
struct ntfs_walk_bounds {
    std::size_t buffers = std::size_t{1} << 18;
    std::size_t depth = 32;
    std::size_t entries = std::size_t{1} << 21;
    std::size_t name_units = std::size_t{1} << 26;
};

// Walks the index in order, giving each key to `visit` with the node that holds it: 0
// for the root, one more than its buffer's place in the allocation for any other. A
// child's VCN counts clusters
// where a buffer is at least a cluster, 512-byte units where it is smaller. A buffer
// is read only where the bitmap marks it in use, once: a second visit is a loop.
ntfs_volume_fault walk_ntfs_index(const ntfs_volume_reader& read, std::uint32_t cluster_size,
                                  const ntfs_index_streams& streams, const ntfs_walk_bounds& bounds,
                                  const std::function<void(const ntfs_file_name_key&, std::uint64_t node)>& visit);

}  // namespace platform::posix
