#include "platform/posix/ntfs/volume/structures/mapping_pairs.h"

namespace platform::posix {

namespace {

// The signed number of `width` (1 to 8) bytes at the start of `bytes`.
std::int64_t signed_number(std::span<const std::uint8_t> bytes, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i > 0; --i) v = v << 8 | bytes[i - 1];
    if (width < 8 && (bytes[width - 1] & 0x80) != 0) v |= ~std::uint64_t{0} << (8 * width);
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::optional<std::vector<ntfs_run>> decode_mapping_pairs(std::span<const std::uint8_t> pairs, std::uint64_t lowest_vcn,
                                                          std::uint64_t highest_vcn, std::uint64_t clusters) {
    std::vector<ntfs_run> runs;
    std::uint64_t vcn = lowest_vcn;
    std::int64_t lcn = 0;
    // Each pair takes two bytes at least: the loop ends within the span.
    for (std::size_t at = 0;;) {
        if (at >= pairs.size()) return std::nullopt;
        const std::uint8_t header = pairs[at++];
        if (header == 0) break;
        const std::size_t length_bytes = header & 0x0F, offset_bytes = header >> 4;
        if (length_bytes == 0 || length_bytes > 8 || offset_bytes > 8) return std::nullopt;
        if (pairs.size() - at < length_bytes + offset_bytes) return std::nullopt;
        const std::int64_t length = signed_number(pairs.subspan(at), length_bytes);
        at += length_bytes;
        if (length <= 0) return std::nullopt;
        ntfs_run run{vcn, static_cast<std::uint64_t>(length), 0, offset_bytes == 0};
        if (!run.sparse) {
            const std::int64_t delta = signed_number(pairs.subspan(at), offset_bytes);
            at += offset_bytes;
            if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0) return std::nullopt;
            run.lcn = static_cast<std::uint64_t>(lcn);
            if (run.lcn >= clusters || run.length > clusters - run.lcn) return std::nullopt;
        }
        if (__builtin_add_overflow(vcn, run.length, &vcn)) return std::nullopt;
        runs.push_back(run);
    }
    // The extent ends at its highest VCN (a highest VCN of 0 is not checked, as other
    // readers of the format accept it).
    if (highest_vcn != 0 && vcn != highest_vcn + 1) return std::nullopt;
    if (runs.empty() && highest_vcn + 1 != lowest_vcn) return std::nullopt;
    return runs;
}

}  // namespace platform::posix
