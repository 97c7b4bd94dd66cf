#include "app/driver.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/dump_format.h"
#include "platform/platform.h"
#include "zv/file/scoped_fp.h"
#include "zv/file/scoped_handle.h"
#include "zv/path/long_path.h"
#include "zv/path/module_dir.h"
#include "zv/text/format.h"

namespace tolvane {

namespace {

// Dump text collects here and reaches the log as the buffer fills and at the close.
constexpr std::size_t log_buffer_size = std::size_t{1} << 16;
// The entries' text is handed to the stream about this much at a time: one call for
// some hundreds of entries, not one for each of their pieces.
constexpr std::size_t entries_text_size = std::size_t{1} << 16;

using search_handle = zv::file::scoped_handle<zv::file::closed_by<HANDLE, FindClose>>;

enum class listing { refused, complete, cut_short };

void write_text(std::FILE* sink, std::string& text) {
    if (sink != nullptr && !text.empty()) std::fwrite(text.data(), 1, text.size(), sink);
    text.clear();
}

listing dump_folder(std::FILE* sink, const std::wstring& argument) {
    // A copy of its own: nothing the run holds points into the caller's arguments.
    const std::wstring folder = argument;
    const std::wstring pattern = zv::search_pattern(folder);
    write_dump_header(sink, folder);

    WIN32_FIND_DATAW data{};
    // Standard, not Basic: Basic leaves the short (8.3) names empty, and the dump shows them.
    const search_handle search(
        FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0));
    if (!search.valid()) return listing::refused;
    std::string text;
    text.reserve(2 * entries_text_size);
    do {
        append_dump_entry(text, data);
        if (text.size() >= entries_text_size) write_text(sink, text);
    } while (FindNextFileW(search.get(), &data) != 0);
    // Read before the handle is closed, which may set another error, and before the
    // last write, which may too.
    const listing result = GetLastError() == ERROR_NO_MORE_FILES ? listing::complete : listing::cut_short;
    write_text(sink, text);
    return result;
}

int show_usage() {
    // std::endl flushes each line, so the text is on the console before the key wait blocks.
    std::cout << "Please specify a folder path as first argument, or drag and drop a folder "
                 "onto this program."
              << std::endl
              << std::endl
              << "Any key to quit." << std::endl;
    platform::wait_for_key();
    return 1;
}

}  // namespace

std::wstring log_file_name(std::time_t start) {
    return zv::format(L"Tolvane-%u.log", static_cast<unsigned>(static_cast<std::uint32_t>(start)));
}

int run(const std::vector<std::wstring>& args) {
    if (args.size() < 2 || args[1].empty()) return show_usage();

    const std::wstring log_path = zv::module_dir_path(log_file_name(std::time(nullptr)));
    // Locked and opened in the extended-length form, as the folder is listed: an
    // executable deeper than 260 code units still gets its log beside it.
    const std::wstring log_target = zv::exact_long_path(log_path);
    // Runs started within the same second share the log: each appends its dump
    // whole, after the one before. Released only after the sink is closed.
    const platform::file_lock lock(log_target);
    // A FIFO or a device in the log's place would stall the run or lose its dump, a
    // link would lead it elsewhere.
    if (lock.on_special_file()) return 1;
    // Ours, not the runtime's: glibc ignores the size when it is to allocate the
    // buffer itself. It outlives the stream, which is closed first.
    std::vector<char> log_buffer(log_buffer_size);
    zv::file::scoped_fp sink;
    // Not empty for a log name; were it ever, the dump goes to standard output, never closed.
    if (log_path.empty()) {
        sink.attach(stdout);
    } else if (sink.open(log_target, L"a+")) {
        std::setvbuf(sink.get(), log_buffer.data(), _IOFBF, log_buffer.size());
    }

    // A run ended mid-dump left the log's last line open: this dump's header must not
    // be glued to it.
    if (lock.ends_inside_a_line()) write_line_end(sink.get());

    const listing result = dump_folder(sink.get(), args[1]);

    // A dump that did not reach the log whole must not end as a success.
    const bool written = sink.get() != nullptr && std::ferror(sink.get()) == 0;
    const bool closed = sink.close();
    return result == listing::complete && written && closed ? 0 : 1;
}

}  // namespace tolvane
