// Reading the tool's logs back, for the driver tests and both end-to-end suites:
// which logs a folder holds, their names for given seconds, and the runs and
// blocks inside one.
#pragma once

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support.h"

namespace test_support {

// "Tolvane-<start>.log", the start time's low 32 bits in decimal.
inline std::string log_name(std::time_t start) {
    return "Tolvane-" + std::to_string(static_cast<std::uint32_t>(start)) + ".log";
}

// The log names of `count` seconds from `start` on: a test that must be there
// before the run's log places one for each second the run may start in.
inline std::vector<std::string> log_names_from(std::time_t start, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(log_name(start + i));
    return names;
}

// The logs in `dir`, by name ("Tolvane-<digits>.log"), sorted.
inline std::vector<std::filesystem::path> logs_in(const std::filesystem::path& dir) {
    using string_type = std::filesystem::path::string_type;
    const string_type prefix = std::filesystem::path("Tolvane-").native();
    const string_type suffix = std::filesystem::path(".log").native();
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const string_type name = entry.path().filename().native();
        if (name.size() <= prefix.size() + suffix.size()) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        const bool digits = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                                        name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                                        [](auto c) { return c >= '0' && c <= '9'; });
        if (digits) logs.push_back(entry.path());
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

// The bytes of the one log in `dir`; a test failure when there is none or more.
inline std::string only_log(const std::filesystem::path& dir) {
    const auto logs = logs_in(dir);
    EXPECT_EQ(logs.size(), 1u);
    return logs.empty() ? std::string() : read_bytes(logs.front());
}

// One run's dump in a log: its header (the folder line and the empty line) and
// its blocks, each ending in its empty line.
struct run_in_log {
    std::string header;
    std::vector<std::string> blocks;
};

// The runs in a log, in order. A piece that ends in an empty line is a block when
// it has an attribute line, else the header of the next run; a last piece without
// its empty line (a log cut short) is a block of the run before it.
inline std::vector<run_in_log> runs_in(const std::string& log) {
    const std::string end_of_piece = "\r\n\r\n";
    std::vector<run_in_log> runs;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find(end_of_piece, at);
        const bool cut = end == std::string::npos;
        const std::size_t stop = cut ? log.size() : end + end_of_piece.size();
        std::string piece = log.substr(at, stop - at);
        at = stop;
        const bool block = piece.find("\r\n  dwFileAttributes = ") != std::string::npos;
        if (runs.empty() || (!block && !cut)) {
            runs.push_back({std::move(piece), {}});
        } else {
            runs.back().blocks.push_back(std::move(piece));
        }
    }
    return runs;
}

// The one run in the one log in `dir`; a test failure when there are more.
inline run_in_log only_run(const std::filesystem::path& dir) {
    const auto runs = runs_in(only_log(dir));
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? run_in_log{} : runs.front();
}

// The first line of a block, without its line end.
inline std::string name_line(const std::string& block) { return block.substr(0, block.find("\r\n")); }

// Blocks by their long name: the name line without a short name in parentheses.
inline std::map<std::string, std::string> blocks_by_name(const std::vector<std::string>& blocks) {
    std::map<std::string, std::string> by_name;
    for (const std::string& b : blocks) {
        const std::string line = name_line(b);
        by_name[line.substr(0, line.find(" ("))] = b;
    }
    return by_name;
}

}  // namespace test_support
