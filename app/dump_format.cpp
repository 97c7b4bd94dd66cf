#include "app/dump_format.h"

#include <cstdint>
#include <string_view>

#include "zv/text/format.h"
#include "zv/text/narrow.h"

namespace tolvane {

namespace {

struct attribute_name {
    DWORD bit;
    std::string_view text;
};

// Alphabetical by name, not by bit value: the order in which the names are written.
constexpr attribute_name attribute_names[] = {
    {FILE_ATTRIBUTE_ARCHIVE, "FILE_ATTRIBUTE_ARCHIVE "},
    {FILE_ATTRIBUTE_COMPRESSED, "FILE_ATTRIBUTE_COMPRESSED "},
    {FILE_ATTRIBUTE_DEVICE, "FILE_ATTRIBUTE_DEVICE "},
    {FILE_ATTRIBUTE_DIRECTORY, "FILE_ATTRIBUTE_DIRECTORY "},
    {FILE_ATTRIBUTE_ENCRYPTED, "FILE_ATTRIBUTE_ENCRYPTED "},
    {FILE_ATTRIBUTE_HIDDEN, "FILE_ATTRIBUTE_HIDDEN "},
    {FILE_ATTRIBUTE_NORMAL, "FILE_ATTRIBUTE_NORMAL "},
    {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, "FILE_ATTRIBUTE_NOT_CONTENT_INDEXED "},
    {FILE_ATTRIBUTE_OFFLINE, "FILE_ATTRIBUTE_OFFLINE "},
    {FILE_ATTRIBUTE_READONLY, "FILE_ATTRIBUTE_READONLY "},
    {FILE_ATTRIBUTE_REPARSE_POINT, "FILE_ATTRIBUTE_REPARSE_POINT "},
    {FILE_ATTRIBUTE_SPARSE_FILE, "FILE_ATTRIBUTE_SPARSE_FILE "},
    {FILE_ATTRIBUTE_SYSTEM, "FILE_ATTRIBUTE_SYSTEM "},
    {FILE_ATTRIBUTE_TEMPORARY, "FILE_ATTRIBUTE_TEMPORARY "},
    {FILE_ATTRIBUTE_VIRTUAL, "FILE_ATTRIBUTE_VIRTUAL "},
};

// One piece, one write; skipped when the sink holds no stream.
void write_piece(std::FILE* stream, std::string_view piece) {
    if (stream != nullptr) std::fwrite(piece.data(), 1, piece.size(), stream);
}

long long filetime_value(const FILETIME& time) {
    return static_cast<long long>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

void write_line(std::FILE* stream, const std::string& line) {
    write_piece(stream, line);
    write_line_end(stream);
}

}  // namespace

// A line end is a piece of its own, half of all pieces: putc costs a fraction of fwrite.
void write_line_end(std::FILE* stream) {
    if (stream != nullptr) std::putc('\n', stream);
}

void write_dump_header(std::FILE* stream, const std::wstring& folder) {
    write_piece(stream, zv::narrow(folder));
    write_line_end(stream);
    write_line_end(stream);
}

void write_dump_entry(std::FILE* stream, const WIN32_FIND_DATAW& data) {
    write_piece(stream, zv::narrow(data.cFileName));
    if (data.cAlternateFileName[0] != L'\0') {
        write_piece(stream, " (");
        write_piece(stream, zv::narrow(data.cAlternateFileName));
        write_piece(stream, ")");
    }
    write_line_end(stream);

    write_piece(stream, zv::format("  dwFileAttributes = 0x%08X  ", static_cast<unsigned>(data.dwFileAttributes)));
    for (const attribute_name& name : attribute_names)
        if ((data.dwFileAttributes & name.bit) != 0) write_piece(stream, name.text);
    write_line_end(stream);

    write_line(stream, zv::format("  nFileSizeHigh    = %d", static_cast<int>(data.nFileSizeHigh)));
    write_line(stream, zv::format("  nFileSizeLow     = %d", static_cast<int>(data.nFileSizeLow)));
    write_line(stream, zv::format("  ftCreationTime   = %lld", filetime_value(data.ftCreationTime)));
    write_line(stream, zv::format("  ftLastAccessTime = %lld", filetime_value(data.ftLastAccessTime)));
    write_line(stream, zv::format("  ftLastWriteTime  = %lld", filetime_value(data.ftLastWriteTime)));
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        write_line(stream, zv::format("  dwReserved0      = %d", static_cast<int>(data.dwReserved0)));
    write_line_end(stream);
}

}  // namespace tolvane
