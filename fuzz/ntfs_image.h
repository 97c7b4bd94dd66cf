// A volume image as the NTFS index fuzz target and its seeds' generator read it: the
// image's bytes, then zeros up to 1 MiB, so that an image need not carry the empty
// clusters that end it; each read counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/posix/ntfs/volume/mft.h"

inline platform::posix::ntfs_volume_reader image_reader(std::span<const std::uint8_t> image, std::uint64_t& reads) {
    return [image, &reads](std::uint64_t offset, std::span<std::uint8_t> out) {
        constexpr std::uint64_t volume_size = 1u << 20;
        ++reads;
        if (offset > volume_size || out.size() > volume_size - offset) return false;
        const std::size_t held = offset < image.size() ? std::min<std::size_t>(out.size(), image.size() - offset) : 0;
        if (held > 0) std::memcpy(out.data(), image.data() + offset, held);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(held), out.end(), 0);
        return true;
    };
}
