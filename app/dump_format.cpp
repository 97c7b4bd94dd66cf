#include "app/dump_format.h"

#include <cstdint>
#include <cstring>
#include <iterator>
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

char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// A line of a label and a value as "%d" or "%lld" shows it.
char* put_line(char* out, std::string_view label, long long value) {
    out = zv::write_decimal(put(out, label), value);
    *out++ = '\n';
    return out;
}

constexpr std::size_t label_size = std::string_view("  nFileSizeHigh    = ").size();

constexpr std::size_t names_size() {
    std::size_t size = 0;
    for (const attribute_name& name : attribute_names) size += name.text.size();
    return size;
}

// Room for the longest block: both names whole, every attribute named, six lines.
constexpr std::size_t block_capacity = sizeof(WIN32_FIND_DATAW::cFileName) / sizeof(WCHAR) + 2 +
                                       sizeof(WIN32_FIND_DATAW::cAlternateFileName) / sizeof(WCHAR) + 1 +
                                       std::string_view("\n  dwFileAttributes = 0x").size() + 8 + 2 + names_size() + 1 +
                                       6 * (label_size + zv::decimal_capacity + 1) + 1;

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

// The sizes and the reserved word as the signed 32-bit values "%d" shows. Written
// into a block of its own first, then appended at once: one append an entry, not one
// for each of its pieces.
void append_dump_entry(std::string& text, const WIN32_FIND_DATAW& data) {
    char block[block_capacity];
    char* out = zv::write_narrow(block, data.cFileName, std::size(data.cFileName));
    if (data.cAlternateFileName[0] != L'\0') {
        out = put(out, " (");
        out = zv::write_narrow(out, data.cAlternateFileName, std::size(data.cAlternateFileName));
        *out++ = ')';
    }
    out = zv::write_hex_word(put(out, "\n  dwFileAttributes = 0x"), data.dwFileAttributes);
    out = put(out, "  ");
    for (const attribute_name& name : attribute_names)
        if ((data.dwFileAttributes & name.bit) != 0) out = put(out, name.text);
    *out++ = '\n';

    out = put_line(out, "  nFileSizeHigh    = ", static_cast<std::int32_t>(data.nFileSizeHigh));
    out = put_line(out, "  nFileSizeLow     = ", static_cast<std::int32_t>(data.nFileSizeLow));
    out = put_line(out, "  ftCreationTime   = ", filetime_value(data.ftCreationTime));
    out = put_line(out, "  ftLastAccessTime = ", filetime_value(data.ftLastAccessTime));
    out = put_line(out, "  ftLastWriteTime  = ", filetime_value(data.ftLastWriteTime));
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        out = put_line(out, "  dwReserved0      = ", static_cast<std::int32_t>(data.dwReserved0));
    *out++ = '\n';
    text.append(block, static_cast<std::size_t>(out - block));
}

}  // namespace tolvane
