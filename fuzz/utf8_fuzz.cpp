#include "fuzz/fuzz_input.h"
#include "platform/posix/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring units = platform::posix::utf8_to_utf16(bytes);
    FUZZ_ASSERT(units.size() <= bytes.size());
    for (wchar_t u : units) FUZZ_ASSERT(static_cast<std::uint32_t>(u) <= 0xFFFF);
    // Every byte string survives the round trip exactly.
    FUZZ_ASSERT(platform::posix::utf16_to_utf8(units) == bytes);
    return 0;
}
