#include "zv/file/scoped_fp.h"

#include "platform/platform.h"

namespace zv::file {

scoped_fp::~scoped_fp() { close(); }

bool scoped_fp::open(const std::wstring& path, const wchar_t* mode) {
    // Nothing escapes open: should the platform's open throw, the handle stays empty.
    try {
        stream_ = _wfopen(path.c_str(), mode);
    } catch (...) {
        stream_ = nullptr;
    }
    owns_ = true;
    return stream_ != nullptr;
}

void scoped_fp::attach(std::FILE* stream) {
    stream_ = stream;
    owns_ = false;
}

bool scoped_fp::close() {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    if (stream == nullptr || !owns_) return true;
    return std::fclose(stream) == 0;
}

}  // namespace zv::file
