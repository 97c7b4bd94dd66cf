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

// A line of a label and a value as "%d" or "%lld" shows it.
void append_line(std::string& text, std::string_view label, long long value) {
    text += label;
    zv::append_decimal(text, value);
    text += '\n';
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
    if (stream == nullptr) return;
    std::string text;
    append_dump_entry(text, data);
    write_piece(stream, text);
}

// The sizes and the reserved word as the signed 32-bit values "%d" shows.
void append_dump_entry(std::string& text, const WIN32_FIND_DATAW& data) {
    zv::append_narrow(text, data.cFileName);
    if (data.cAlternateFileName[0] != L'\0') {
        text += " (";
        zv::append_narrow(text, data.cAlternateFileName);
        text += ')';
    }
    text += "\n  dwFileAttributes = 0x";
    zv::append_hex_word(text, data.dwFileAttributes);
    text += "  ";
    for (const attribute_name& name : attribute_names)
        if ((data.dwFileAttributes & name.bit) != 0) text += name.text;
    text += '\n';

    append_line(text, "  nFileSizeHigh    = ", static_cast<std::int32_t>(data.nFileSizeHigh));
    append_line(text, "  nFileSizeLow     = ", static_cast<std::int32_t>(data.nFileSizeLow));
    append_line(text, "  ftCreationTime   = ", filetime_value(data.ftCreationTime));
    append_line(text, "  ftLastAccessTime = ", filetime_value(data.ftLastAccessTime));
    append_line(text, "  ftLastWriteTime  = ", filetime_value(data.ftLastWriteTime));
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        append_line(text, "  dwReserved0      = ", static_cast<std::int32_t>(data.dwReserved0));
    text += '\n';
}

}  // namespace tolvane
