// Values of user.DOSATTRIB as Samba and Wine write them, for the decoder's and the
// overlay's tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "tests/filetime_value.h"

namespace dosattrib_values {

using test_support::filetime_value;

// Bytes from hex digits; blanks between them are for the reader.
inline std::string hex_bytes(const char* hex) {
    std::string out;
    int high = -1;
    for (const char* p = hex; *p != '\0'; ++p) {
        if (*p == ' ') continue;
        const int digit = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out += static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    return out;
}

// 2001-01-01 00:00:00 UTC as a FILETIME count, little-endian in the values below.
inline constexpr std::uint64_t in_2001 = 126227808000000000;
#define T2001 "00c09dc88573c001"
// A change time 500 ns later, where a version holds one beside the creation time.
#define CHANGED "05c09dc88573c001"

inline const std::string version_5 = hex_bytes("00 00 0500 0500 0000 11000000 20000000 e7adc783888ddd01");

}  // namespace dosattrib_values
