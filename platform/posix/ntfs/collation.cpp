#include "platform/posix/ntfs/collation.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace platform::posix {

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
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t x = upcase[a[i]], y = upcase[b[i]];
        if (x != y) return x <=> y;
    }
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Equal but for case: char16_t is unsigned, so the views compare unit by unit as such.
    return a.compare(b) <=> 0;
}

std::vector<std::uint32_t> ntfs_collated_order(std::u16string_view units, std::span<const std::size_t> ends,
                                               const ntfs_upcase_table& upcase) {
    // Upcased once, not in every comparison: the sort compares each name some 20 times.
    std::u16string upcased(units);
    for (char16_t& unit : upcased) unit = upcase[unit];
    const auto name = [&ends](std::u16string_view of, std::uint32_t i) {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return of.substr(begin, ends[i] - begin);
    };
    std::vector<std::uint32_t> order(ends.size());
    std::iota(order.begin(), order.end(), 0u);
    const std::u16string_view up(upcased);
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const int by_upcased = name(up, x).compare(name(up, y));
        if (by_upcased != 0) return by_upcased < 0;
        return name(units, x).compare(name(units, y)) < 0;
    });
    return order;
}

}  // namespace platform::posix
