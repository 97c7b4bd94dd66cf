// Small helpers the tests share: a scratch folder, and whole files as bytes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>

#include "zv/file/non_copyable.h"

namespace test_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class scratch_dir : zv::non_copyable {
public:
    scratch_dir() {
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("tolvane-test-" + std::to_string(seed()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes written out as numbers, for a field's raw value.
inline std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// The platform's form of a path: backslashes, also on Linux, where the stand-in
// maps them back.
inline std::wstring windows_form(const std::filesystem::path& path) {
    std::wstring text = path.wstring();
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    return text;
}

// Every "\n" as "\r\n": what a text-mode stream stores.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace test_support
