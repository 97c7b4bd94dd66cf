// One C runtime stream, closed when the holder goes out of scope if it owns it.
#pragma once

#include <cstdio>
#include <string>

#include "zv/file/non_copyable.h"

namespace zv::file {

class scoped_fp : non_copyable {
public:
    scoped_fp() = default;
    virtual ~scoped_fp();

    // Opens `path` with the platform's wide-path open; true when a stream was obtained.
    bool open(const std::wstring& path, const wchar_t* mode);
    // Holds `stream` without owning it: it is left open.
    void attach(std::FILE* stream);
    std::FILE* get() const { return stream_; }
    // Closes an owned stream now; false when closing it failed (its last data could
    // not be written). Afterwards the holder is empty.
    bool close();

private:
    std::FILE* stream_ = nullptr;
    bool owns_ = true;
};

}  // namespace zv::file
