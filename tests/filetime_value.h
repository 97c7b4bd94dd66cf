// A FILETIME as the one count of 100 ns its two halves hold, as the tests compare it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace test_support {

inline long long filetime_value(const FILETIME& t) {
    return static_cast<long long>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
}

}  // namespace test_support
