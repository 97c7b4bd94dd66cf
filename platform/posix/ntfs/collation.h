// The order of the names in an NTFS folder's $I30 index, which a Windows directory
// query lists them in: each name upcased code unit by code unit through the volume's
// $UpCase table, the upcased names compared as unsigned 16-bit units (a name that is
// the start of another first), and names that are then equal, differing in case
// only, ordered by their own units. Pure: the table is given.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform::posix {

// What each of the 65536 UTF-16 code units upcases to.
class ntfs_upcase_table {
public:
    static constexpr std::size_t units = 65536;

    // $UpCase's value (file record 10's unnamed $DATA): a little-endian unit for each of
    // the 65536; none where `bytes` are not exactly that many.
    static std::optional<ntfs_upcase_table> decode(std::span<const std::uint8_t> bytes);
    // Where no volume's table can be had: the ASCII letters upcased, every other unit
    // its own.
    static ntfs_upcase_table ascii();

    char16_t operator[](char16_t unit) const { return table_[unit]; }

private:
    ntfs_upcase_table() : table_(units) {}
    std::vector<char16_t> table_;
};

// Where `a` collates against `b`.
std::strong_ordering ntfs_collate(std::u16string_view a, std::u16string_view b, const ntfs_upcase_table& upcase);

// The names of `units` (one after another, the i-th ending where ends[i] says) in
// collation order, as their indices.
std::vector<std::uint32_t> ntfs_collated_order(std::u16string_view units, std::span<const std::size_t> ends,
                                               const ntfs_upcase_table& upcase);

}  // namespace platform::posix
