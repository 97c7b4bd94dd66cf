#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/runtime.h"

namespace platform {

namespace {

// glibc's vsnprintf costs more to set up per call than to convert the one or two
// integers of a dump line, and the dump formats six lines per entry. So formats
// made of plain text and integer conversions ("%d", "%u", "%lld", "%08X", ...) are
// converted here, with vsnprintf's contract; everything else goes to vsnprintf.
struct conversion {
    bool zero_pad = false;
    int width = 0;
    bool long_long = false;
    char type = 0;  // d i u x X, or % for a literal percent sign
};

// Reads the conversion after a '%'; false for anything not handled here.
bool parse_conversion(const char*& f, conversion& c) {
    if (*f == '%') {
        c.type = '%';
        ++f;
        return true;
    }
    if (*f == '0') {
        c.zero_pad = true;
        ++f;
    }
    while (*f >= '0' && *f <= '9') {
        c.width = c.width * 10 + (*f - '0');
        if (c.width > 64) return false;
        ++f;
    }
    if (f[0] == 'l' && f[1] == 'l') {
        c.long_long = true;
        f += 2;
    }
    if (std::strchr("diuxX", *f) == nullptr || *f == '\0') return false;
    c.type = *f++;
    return true;
}

class bounded_output {
public:
    bounded_output(char* buffer, std::size_t count) : buffer_(buffer), count_(count) {}
    void put(char c) {
        if (length_ + 1 < count_) buffer_[length_] = c;
        ++length_;
    }
    void put(const char* text, std::size_t n) {
        if (length_ + 1 < count_) {
            const std::size_t room = count_ - 1 - length_;
            std::memcpy(buffer_ + length_, text, n < room ? n : room);
        }
        length_ += n;
    }
    int finish() {
        if (count_ > 0) buffer_[length_ < count_ ? length_ : count_ - 1] = '\0';
        return static_cast<int>(length_);
    }

private:
    char* buffer_;
    std::size_t count_;
    std::size_t length_ = 0;
};

void put_integer(bounded_output& out, const conversion& c, std::va_list& args) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (c.type == 'd' || c.type == 'i') {
        const long long value = c.long_long ? va_arg(args, long long) : va_arg(args, int);
        negative = value < 0;
        magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    } else {
        magnitude = c.long_long ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
    }
    // Digits from the right, into the end of a buffer of their own.
    char digits[24];
    char* first = digits + sizeof digits;
    if (c.type == 'x' || c.type == 'X') {
        const char* symbols = c.type == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        do {
            *--first = symbols[magnitude & 0xF];
            magnitude >>= 4;
        } while (magnitude != 0);
    } else {
        do {
            *--first = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
    }
    const auto n = static_cast<int>(digits + sizeof digits - first);
    const int used = n + (negative ? 1 : 0);
    const int padding = c.width > used ? c.width - used : 0;
    if (!c.zero_pad)
        for (int i = 0; i < padding; ++i) out.put(' ');
    if (negative) out.put('-');
    if (c.zero_pad)
        for (int i = 0; i < padding; ++i) out.put('0');
    out.put(first, static_cast<std::size_t>(n));
}

// The text of `f`, or not_handled at the first conversion this does not convert.
constexpr int not_handled = -2;

int format_integers(char* buffer, std::size_t count, const char* f, std::va_list args) {
    bounded_output out(buffer, count);
    std::va_list list;  // a list of our own: a parameter one cannot be passed on by reference
    va_copy(list, args);
    for (;;) {
        const char* percent = std::strchr(f, '%');
        if (percent == nullptr) {
            out.put(f, std::strlen(f));
            va_end(list);
            return out.finish();
        }
        out.put(f, static_cast<std::size_t>(percent - f));
        f = percent + 1;
        conversion c;
        if (!parse_conversion(f, c)) {
            va_end(list);
            return not_handled;
        }
        if (c.type == '%') out.put('%');
        else put_integer(out, c, list);
    }
}

}  // namespace

int format_narrow(char* buffer, std::size_t count, const char* format, std::va_list args) {
    const int r = format_integers(buffer, count, format, args);
    return r != not_handled ? r : std::vsnprintf(buffer, count, format, args);
}

int format_wide(wchar_t* buffer, std::size_t count, const wchar_t* format, std::va_list args) {
    return std::vswprintf(buffer, count, format, args);
}

}  // namespace platform
