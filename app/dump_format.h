// The dump's text: the header of a run and the block of one directory entry.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace tolvane {

// The folder as typed, then an empty line. With no stream nothing is written.
void write_dump_header(std::FILE* stream, const std::wstring& folder);
// A line end: the log's last line was left open by a run that was ended mid-dump,
// and the next header must stand on a line of its own. With no stream nothing is written.
void write_line_end(std::FILE* stream);
// The raw fields of one record. With no stream nothing is written.
void write_dump_entry(std::FILE* stream, const WIN32_FIND_DATAW& data);
// The same text appended to `text`, so that many records reach the stream in one write.
void append_dump_entry(std::string& text, const WIN32_FIND_DATAW& data);

}  // namespace tolvane
