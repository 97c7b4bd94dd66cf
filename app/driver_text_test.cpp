// The driver hands the entries' text to the log many blocks at a time: listings
// around and beyond what one hand-off holds, whole and cut short, reach the log as
// the blocks written one by one would.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/dump_format.h"
#include "platform/fake/fake_platform.h"
#include "tests/log_reader.h"
#include "tests/support.h"
#include "zv/file/scoped_fp.h"

namespace {

namespace fake = platform::fake;

using test_support::windows_form;

// Each block in a write of its own, through a text-mode stream.
std::string written_one_by_one(const std::wstring& folder, const std::vector<WIN32_FIND_DATAW>& records) {
    test_support::scratch_dir dir;
    const auto file = dir.path() / "expected.log";
    {
        zv::file::scoped_fp fp;
        EXPECT_TRUE(fp.open(file.wstring(), L"a+"));
        tolvane::write_dump_header(fp.get(), folder);
        for (const WIN32_FIND_DATAW& r : records) tolvane::write_dump_entry(fp.get(), r);
    }
    return test_support::read_bytes(file);
}

// Names of growing length, so that the blocks' sizes vary and no hand-off ends on
// the same boundary twice.
std::vector<WIN32_FIND_DATAW> records(std::size_t count) {
    std::vector<WIN32_FIND_DATAW> out;
    for (std::size_t i = 0; i < count; ++i) {
        WIN32_FIND_DATAW r = fake::record(std::wstring(1 + i % 200, L'a') + std::to_wstring(i),
                                          static_cast<DWORD>(0x20 | (i % 2) << 10));
        r.nFileSizeLow = static_cast<DWORD>(i * 7919);
        r.ftLastWriteTime = {static_cast<DWORD>(i), 0x01D00000};
        out.push_back(r);
    }
    return out;
}

TEST(driver_text, listings_of_any_length_reach_the_log_as_blocks_written_one_by_one) {
    struct length_case {
        std::size_t entries;
        std::optional<std::size_t> fail_after;
        int status;
    };
    const length_case cases[] = {
        {1, std::nullopt, 0},    {150, std::nullopt, 0}, {260, std::nullopt, 0}, {600, std::nullopt, 0},
        {2000, std::nullopt, 0}, {2000, 150, 1},         {2000, 700, 1},         {2000, 1999, 1},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, cut after " + std::to_string(c.fail_after.value_or(0)));
        const test_support::scratch_dir dir;
        fake::reset();
        fake::current().module_path = windows_form(dir.path() / "tolvane.exe");
        const auto listed = records(c.entries);
        fake::current().records = listed;
        fake::current().fail_after = c.fail_after;
        EXPECT_EQ(tolvane::run({L"tolvane", L"D:\\Work"}), c.status);
        const auto logs = test_support::logs_in(dir.path());
        ASSERT_EQ(logs.size(), 1u);
        const std::size_t kept = c.fail_after.value_or(c.entries);
        EXPECT_EQ(
            test_support::read_bytes(logs[0]),
            written_one_by_one(L"D:\\Work", std::vector<WIN32_FIND_DATAW>(listed.begin(), listed.begin() + kept)));
    }
}

}  // namespace
