// What the window's two test files share: a window as on a machine of two CPUs and
// a folder of every kind of entry, larger than one read of names.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/posix/listing/window.h"
#include "tests/support.h"

namespace window_test {

namespace fs = std::filesystem;

inline void make_file(const fs::path& path, const std::string& bytes = "") { test_support::write_bytes(path, bytes); }

// As on a machine with two CPUs: one worker while queries are quick, 32 once slow.
constexpr platform::posix::window_size two_cpus{256, 32, 1};

// Past what one read of names returns, with every kind spread through it.
inline void make_big_folder(const fs::path& d, int count) {
    fs::create_directory(d);
    for (int i = 0; i < count; ++i) {
        const std::string name = "entry " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'n');
        switch (i % 50) {
            case 0: fs::create_directory(d / name); break;
            case 1: fs::create_symlink("entry 0", d / name); break;
            case 2: fs::create_symlink("nowhere", d / name); break;
            case 3: ASSERT_EQ(::mkfifo((d / name).c_str(), 0644), 0); break;
            default: make_file(d / name, std::string(static_cast<std::size_t>(i % 7), 'b'));
        }
    }
}

}  // namespace window_test
