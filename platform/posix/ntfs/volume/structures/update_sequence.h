// The update sequence that guards every multi-sector record of an NTFS volume (a file
// record, an index buffer): a torn write shows as a stride whose end is not the check
// value.
#pragma once

#include <cstdint>
#include <span>

namespace platform::posix {

// Checks the update sequence of a multi-sector record (a file record, an index buffer)
// with signature `signature` and puts back the bytes it holds for the end of each
// 512-byte stride. False where the record is damaged: another signature, an array that
// does not fit or does not count the strides, a stride whose end is not the check value.
bool apply_update_sequence(std::span<std::uint8_t> record, std::uint32_t signature);

}  // namespace platform::posix
