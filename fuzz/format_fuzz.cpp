// The Linux formatter's own integer conversions against vsnprintf: the same
// result and the same bytes, for formats, values and buffer sizes from the input.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/runtime.h"

namespace {

// Builds a fresh va_list for each formatter, since one that a formatter has read from cannot be
// read again from the start.
int call(int (*formatter)(char*, std::size_t, const char*, std::va_list), char* buffer, std::size_t count,
         const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int r = formatter(buffer, count, format, args);
    va_end(args);
    return r;
}

int reference(char* buffer, std::size_t count, const char* format, std::va_list args) {
    return std::vsnprintf(buffer, count, format, args);
}

// One conversion of the given length modifier and kinds, maybe with a width.
std::string conversion(fuzz_reader& in, const char* length, const char* kinds) {
    std::string c = "%";
    // Bit 0 asks for zero padding, bit 1 for a width, and the upper six bits are that width, 0 to
    // 63. A byte of 43 gives "%010".
    const std::uint8_t flags = in.next();
    if (flags & 1) c += '0';
    if (flags & 2) c += std::to_string(flags >> 2);
    c += length;
    c += kinds[in.next() % std::strlen(kinds)];
    return c;
}

std::string literal(fuzz_reader& in) {
    std::string text;
    for (std::uint8_t n = in.next() % 8; n > 0; --n) {
        const char c = static_cast<char>(in.next());
        // A zero would end the format early and leave the later conversions out; a '%' is doubled
        // so that it takes no argument.
        if (c == '\0') continue;
        text += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_reader in{data, size};
    // Often shorter than the text, so that cutting off is tested as well, down to a size of 0.
    const std::size_t count = in.next() % 200;
    const int a = static_cast<int>(in.next64());
    const long long b = static_cast<long long>(in.next64());
    const unsigned c = static_cast<unsigned>(in.next64());
    const unsigned long long d = in.next64();
    // The conversions must keep the order and widths of a, b, c and d in the calls below.
    const std::string format = literal(in) + conversion(in, "", "di") + literal(in) + conversion(in, "ll", "di") +
                               literal(in) + conversion(in, "", "uxX") + literal(in) + conversion(in, "ll", "uxX") +
                               literal(in);
    // The extra '#' lies beyond the size passed on, so a write past the end shows up when the
    // whole strings are compared.
    std::string ours(count + 1, '#'), theirs(count + 1, '#');
    const int r1 = call(platform::format_narrow, ours.data(), count, format.c_str(), a, b, c, d);
    const int r2 = call(reference, theirs.data(), count, format.c_str(), a, b, c, d);
    FUZZ_ASSERT(r1 == r2);
    FUZZ_ASSERT(ours == theirs);
    return 0;
}
