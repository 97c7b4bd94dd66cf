#include "platform/posix/ntfs/collation.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace platform::posix {

namespace {

// Each unit of `units` as the table upcases it.
std::u16string upcased(std::u16string_view units, const ntfs_upcase_table& upcase) {
    std::u16string out(units);
    for (char16_t& unit : out) unit = upcase[unit];
    return out;
}

// Where a name collates against another, each given upcased beside its own units: by
// the upcased units (a shorter start first), then, equal but for case, by their own.
// char16_t is unsigned, so the views compare unit by unit as such.
std::strong_ordering collate_upcased(std::u16string_view upcased_a, std::u16string_view a,
                                     std::u16string_view upcased_b, std::u16string_view b) {
    if (const int by_upcased = upcased_a.compare(upcased_b); by_upcased != 0) return by_upcased <=> 0;
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<ntfs_upcase_table> ntfs_upcase_table::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 2 * units) return std::nullopt;
    ntfs_upcase_table t;
    for (std::size_t i = 0; i < units; ++i)
        t.table_[i] = static_cast<char16_t>(bytes[2 * i] | static_cast<unsigned>(bytes[2 * i + 1]) << 8);
    return t;
}

ntfs_upcase_table ntfs_upcase_table::ascii() {
    ntfs_upcase_table t;
    for (std::size_t i = 0; i < units; ++i) t.table_[i] = static_cast<char16_t>(i >= u'a' && i <= u'z' ? i - 0x20 : i);
    return t;
}

std::strong_ordering ntfs_collate(std::u16string_view a, std::u16string_view b, const ntfs_upcase_table& upcase) {
    return collate_upcased(upcased(a, upcase), a, upcased(b, upcase), b);
}

std::vector<std::uint32_t> ntfs_collated_order(std::u16string_view units, std::span<const std::size_t> ends,
                                               const ntfs_upcase_table& upcase) {
    // Upcased once, not in every comparison: the sort compares each name some 20 times.
    const std::u16string all_upcased = upcased(units, upcase);
    const auto name = [&ends](std::u16string_view of, std::uint32_t i) {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return of.substr(begin, ends[i] - begin);
    };
    std::vector<std::uint32_t> order(ends.size());
    std::iota(order.begin(), order.end(), 0u);
    const std::u16string_view up(all_upcased);
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return collate_upcased(name(up, x), name(units, x), name(up, y), name(units, y)) < 0;
    });
    return order;
}

}  // namespace platform::posix
