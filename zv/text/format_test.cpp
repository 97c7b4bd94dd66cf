/*
 * Runs the retry loop of vformat_with against modelled formatters with different overflow rules,
 * then checks the production formatters and the two integer writers against known texts or
 * snprintf. A modelled formatter records the capacity it was offered, renders the whole text in a
 * large buffer and hands back what its contract allows. format_with empties that record before it
 * enters the loop, so a test must read the capacities before the next call of the same character
 * width. The integer tests share no state and compare text with text.
 */
#include "zv/text/format.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace {

// The three formatter contracts the retry loop must serve, modelled on the
// platform's own formatter given all the room it needs; each attempt's capacity is
// recorded so the growth steps can be checked.
template <class Char>
std::vector<std::size_t>& capacities() {
    // A static in a function template exists once per Char, so narrow and wide attempts go to
    // separate lists. It outlives a test and also a call that throws, which lets the failure tests
    // look at it afterwards.
    static std::vector<std::size_t> seen;
    return seen;
}

// Two overloads on the buffer type, so that the templates below can reach the right platform
// formatter for Char.
int reference(char* b, std::size_t n, const char* f, std::va_list a) { return platform::format_narrow(b, n, f, a); }
int reference(wchar_t* b, std::size_t n, const wchar_t* f, std::va_list a) { return platform::format_wide(b, n, f, a); }

template <class Char>
std::basic_string<Char> full_text(const Char* fmt, std::va_list args) {
    // 65536 elements hold the longest text used here, 5000, many times over. The call consumes
    // `args`, so a contract may render once per attempt; the loop hands each attempt a fresh copy.
    std::vector<Char> room(1 << 16);
    const int r = reference(room.data(), room.size() - 1, fmt, args);
    // A failed conversion becomes an empty text and not a -1, so it shows up as a wrong result
    // instead of passing for "does not fit".
    return r < 0 ? std::basic_string<Char>() : std::basic_string<Char>(room.data(), static_cast<std::size_t>(r));
}

// Windows' runtime: -1 when the text is longer than n; exactly n fills the buffer
// with no terminator.
template <class Char>
int minus_one_contract(Char* buffer, std::size_t n, const Char* fmt, std::va_list args) {
    capacities<Char>().push_back(n);
    const auto text = full_text(fmt, args);
    // A text of exactly n passes: 512 elements in 512 return 512, which the loop accepts because
    // this contract's flag says no terminator is written.
    if (text.size() > n) return -1;
    std::copy(text.begin(), text.end(), buffer);
    if (text.size() < n) buffer[text.size()] = Char{};
    return static_cast<int>(text.size());
}

// vsnprintf: always terminated, returns the whole text's length.
template <class Char>
int snprintf_contract(Char* buffer, std::size_t n, const Char* fmt, std::va_list args) {
    capacities<Char>().push_back(n);
    const auto text = full_text(fmt, args);
    // One element is kept back for the terminator, so n must be at least 1. For 600 elements and n
    // = 512, 511 are copied but 600 is returned, and the loop asks next for 601.
    const std::size_t kept = std::min(text.size(), n - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept), buffer);
    buffer[kept] = Char{};
    return static_cast<int>(text.size());
}

// vswprintf: always terminated, negative when the text does not fit.
template <class Char>
int swprintf_contract(Char* buffer, std::size_t n, const Char* fmt, std::va_list args) {
    capacities<Char>().push_back(n);
    const auto text = full_text(fmt, args);
    const std::size_t kept = std::min(text.size(), n - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept), buffer);
    buffer[kept] = Char{};
    // The comparison is strict because of the terminator: 512 elements in 512 give -1, and the
    // loop, told no length, doubles to 1024.
    return text.size() < n ? static_cast<int>(text.size()) : -1;
}

template <class Char>
int always_fails(Char*, std::size_t n, const Char*, std::va_list) {
    capacities<Char>().push_back(n);
    return -1;
}

template <class Char>
int reports_huge_length(Char*, std::size_t n, const Char*, std::va_list) {
    capacities<Char>().push_back(n);
    // A positive length is taken at its word: the loop would want 2^30 + 1 elements, past the
    // limit of 2^24, and throws before it allocates.
    return 1 << 30;
}

template <class Char>
std::basic_string<Char> format_with(zv::bounded_formatter<Char> formatter, const Char* fmt, ...) {
    // Without this, attempts of an earlier call would stand in front, and the checks on the first
    // capacity and on the number of attempts would fail.
    capacities<Char>().clear();
    std::va_list args;
    va_start(args, fmt);
    try {
        auto text = zv::vformat_with(formatter, fmt, args);
        va_end(args);
        return text;
    } catch (...) {
        va_end(args);
        throw;
    }
}

template <class Char>
zv::bounded_formatter<Char> contract_named(const std::string& name) {
    // The flag must match the contract, as it decides whether a length equal to the capacity
    // counts as complete. Names other than the first two select swprintf.
    if (name == "minus_one") return {minus_one_contract<Char>, false};
    if (name == "snprintf") return {snprintf_contract<Char>, true};
    return {swprintf_contract<Char>, true};
}

// What every contract is promised: the whole text; the first attempt in the
// 512-element buffer; capacities that only grow and never reach twice what the
// text and its terminator need.
void expect_whole_and_bounded(const std::string& contract, std::size_t length) {
    const std::string narrow_text(length, 'n');
    EXPECT_EQ(format_with<char>(contract_named<char>(contract), "%s", narrow_text.c_str()), narrow_text);
    const std::wstring wide_text(length, L'w');
    EXPECT_EQ(format_with<wchar_t>(contract_named<wchar_t>(contract), L"%ls", wide_text.c_str()), wide_text);
    for (const std::vector<std::size_t>& seen : {capacities<char>(), capacities<wchar_t>()}) {
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 512u);
        // With less_equal, two equal neighbours count as unsorted, so this demands that each
        // capacity be strictly larger than the one before.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), std::less_equal<>()));
        // A single attempt is exempt, since 512 already exceeds the bound for short texts. For
        // 5000 elements doubling stops at 8192, below 10002.
        if (seen.size() > 1) {
            EXPECT_LT(seen.back(), 2 * (length + 1));
        }
    }
}

TEST(vformat_with, every_contract_returns_the_whole_text_with_bounded_growth) {
    for (const char* contract : {"minus_one", "snprintf", "swprintf"}) {
        for (std::size_t length : {0u, 1u, 511u, 512u, 513u, 600u, 5000u}) {
            SCOPED_TRACE(std::string(contract) + " " + std::to_string(length));
            expect_whole_and_bounded(contract, length);
        }
    }
}

// The first buffer serves every text that fits in it in one call: up to 511
// elements with a terminator, all 512 without.
TEST(vformat_with, a_text_that_fits_the_first_buffer_costs_one_call) {
    const struct {
        const char* contract;
        std::size_t length;
    } cases[] = {{"minus_one", 0}, {"minus_one", 511}, {"minus_one", 512}, {"snprintf", 511}, {"swprintf", 511}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.contract) + " " + std::to_string(c.length));
        const std::string text(c.length, 'x');
        EXPECT_EQ(format_with<char>(contract_named<char>(c.contract), "%s", text.c_str()), text);
        EXPECT_EQ(capacities<char>(), std::vector<std::size_t>{512});
    }
}

// With the platform's formatter on Windows, which fails for a text longer than
// the buffer: 600 elements take one growth step, 5000 four.
TEST(vformat_with, the_minus_one_formatter_doubles_until_the_text_fits) {
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // through all the attempts.
    EXPECT_EQ(format_with<char>(contract_named<char>("minus_one"), "%s", std::string(600, 'x').c_str()).size(), 600u);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(capacities<char>(), (std::vector<std::size_t>{512, 1024}));
    EXPECT_EQ(format_with<char>(contract_named<char>("minus_one"), "%s", std::string(5000, 'x').c_str()).size(), 5000u);
    EXPECT_EQ(capacities<char>(), (std::vector<std::size_t>{512, 1024, 2048, 4096, 8192}));
}

TEST(vformat_with, a_formatter_that_never_succeeds_ends_in_length_error) {
    EXPECT_THROW(format_with<char>({always_fails<char>, false}, "x"), std::length_error);
    // Fifteen doublings take 512 to 2^24, which is still tried because the loop refuses only what
    // is greater than the limit; the next step, 2^25, throws.
    EXPECT_EQ(capacities<char>().back(), zv::format_capacity_limit);
    EXPECT_THROW(format_with<wchar_t>({always_fails<wchar_t>, true}, L"x"), std::length_error);
    EXPECT_EQ(capacities<wchar_t>().back(), zv::format_capacity_limit);
}

TEST(vformat_with, a_reported_length_beyond_the_limit_ends_in_length_error) {
    EXPECT_THROW(format_with<char>({reports_huge_length<char>, true}, "x"), std::length_error);
    EXPECT_EQ(capacities<char>().size(), 1u);
}

// The production formatters, the platform's own runtime underneath.
TEST(format, texts_around_the_first_buffer_come_out_whole_in_both_widths) {
    for (std::size_t length : {0u, 1u, 511u, 512u, 513u, 600u, 5000u}) {
        SCOPED_TRACE(length);
        // The last element differs from the rest, so a text cut or shifted at its end cannot pass
        // as equal.
        std::string narrow_text(length, 'a');
        if (length > 0) narrow_text.back() = 'z';
        EXPECT_EQ(zv::format("%s", narrow_text.c_str()), narrow_text);
        std::wstring wide_text(length, L'a');
        if (length > 0) wide_text.back() = L'z';
        EXPECT_EQ(zv::format(L"%ls", wide_text.c_str()), wide_text);
    }
}

TEST(format, an_empty_format_gives_an_empty_text) {
    // A result of 0 is a success with length 0; the loop must not take it for a failure and grow.
    EXPECT_EQ(zv::format(""), "");
    EXPECT_EQ(zv::format(L""), L"");
}

TEST(format, a_zero_element_stays_inside_the_result) {
    // The expected text needs its explicit length of 3, as a plain literal would end at the zero.
    EXPECT_EQ(zv::format("a%cb", 0), std::string("a\0b", 3));
    EXPECT_EQ(zv::format(L"a%lcb", static_cast<std::wint_t>(0)), std::wstring(L"a\0b", 3));
}

TEST(format, the_dump_conversions) {
    EXPECT_EQ(zv::format("%lld", 131599296000000000LL), "131599296000000000");
    // The smallest value is written as a subtraction because its magnitude does not fit in a long
    // long literal.
    EXPECT_EQ(zv::format("%lld", -9223372036854775807LL - 1), "-9223372036854775808");
    EXPECT_EQ(zv::format("0x%08X", 0x23u), "0x00000023");
    EXPECT_EQ(zv::format("0x%08X", 0xA000000Cu), "0xA000000C");
    // 3000000000 does not fit in 32 signed bits and wraps to 3000000000 - 4294967296 =
    // -1294967296.
    EXPECT_EQ(zv::format("%d", static_cast<int>(3000000000u)), "-1294967296");
    EXPECT_EQ(zv::format(L"Tolvane-%u.log", 4294967295u), L"Tolvane-4294967295.log");
    EXPECT_EQ(zv::format(L"Tolvane-%u.log", 7u), L"Tolvane-7.log");
}

// The C runtime's own text for one conversion: the rules the writes must keep.
template <class Value>
std::string printed(const char* fmt, Value value) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, fmt, value);
    return std::string(text, static_cast<std::size_t>(n));
}

// The edges of each width and of each digit count, then values of every bit length.
std::vector<long long> decimal_cases() {
    using limits = std::numeric_limits<long long>;
    using word_limits = std::numeric_limits<std::int32_t>;
    std::vector<long long> values = {0, 1, -1, limits::max(), limits::min(), word_limits::max(), word_limits::min()};
    // The bound keeps 10 * power - 1 from overflowing. Power 100 gives 99, 100, 101 and 999 with
    // their negatives. Around 100000000 the values cross write_decimal's eight-digit block:
    // 99999999 skips that loop, while 100000000 leaves it with eight zeros written and a rest of
    // 1.
    for (long long power = 1; power <= limits::max() / 10; power *= 10)
        for (const long long v : {power - 1, power, power + 1, 10 * power - 1}) values.insert(values.end(), {v, -v});
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(31);
    // The shift keeps the top `bits` bits. At 64 nothing is shifted out, and values with the
    // highest bit set turn negative in the cast.
    for (int bits = 1; bits <= 64; ++bits)
        for (int i = 0; i < 50; ++i) values.push_back(static_cast<long long>(random() >> (64 - bits)));
    return values;
}

// What write_decimal and write_hex_word wrote, as a string.
std::string written(long long value) {
    // The smallest long long fills all 20 characters, sign included. No terminator is written, so
    // the returned end pointer sets the string's length.
    char text[zv::decimal_capacity];
    return std::string(text, zv::write_decimal(text, value));
}

std::string written_hex(std::uint32_t word) {
    char text[8];
    return std::string(text, zv::write_hex_word(text, word));
}

TEST(write_decimal, gives_the_text_of_lld_and_d) {
    for (const long long value : decimal_cases()) {
        SCOPED_TRACE(value);
        EXPECT_EQ(written(value), printed("%lld", value));
        // Keeps the low 32 bits as a signed number, so the same cases also cover "%d": the largest
        // long long becomes -1.
        const auto word = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        EXPECT_EQ(written(word), printed("%d", static_cast<int>(word)));
    }
}

TEST(write_hex_word, gives_the_text_of_eight_upper_case_hex_digits) {
    std::vector<std::uint32_t> words = {0, 1, 0xF, 0x10, 0xFF, 0x23, 0xA000000C, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    // One bit at a time puts 1, 2, 4 and 8 in each of the eight digit positions, with zeros
    // elsewhere, so a digit in the wrong place shows.
    for (int bit = 0; bit < 32; ++bit) words.push_back(std::uint32_t{1} << bit);
    std::mt19937 random(31);
    for (int i = 0; i < 1000; ++i) words.push_back(static_cast<std::uint32_t>(random()));
    for (const std::uint32_t word : words) {
        SCOPED_TRACE(word);
        EXPECT_EQ(written_hex(word), printed("%08X", static_cast<unsigned>(word)));
    }
}

}  // namespace
