// The dump's text: the header of a run and the block of one directory entry.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace tolvane {

// The folder as typed, then an empty line. With no stream nothing is written.
void write_dump_header(std::FILE* stream, const std::wstring& folder);
// The raw fields of one record. With no stream nothing is written.
void write_dump_entry(std::FILE* stream, const WIN32_FIND_DATAW& data);

}  // namespace tolvane
