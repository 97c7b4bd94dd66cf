// One handle of the system, closed when its owner goes out of scope. `Traits`
// names the handle's type, the value that holds nothing and the call that closes
// it, so each kind of handle gets its right closer (FindClose for a search,
// closedir for a directory, close for a descriptor):
//
//     struct traits {
//         using handle = int;
//         static handle invalid() { return -1; }
//         static void close(handle h) { ::close(h); }
//     };
#pragma once

#include "zv/file/non_copyable.h"

namespace zv::file {

template <typename Traits>
class scoped_handle : non_copyable {
public:
    using handle = typename Traits::handle;

    explicit scoped_handle(handle h) : handle_(h) {}
    ~scoped_handle() {
        if (valid()) Traits::close(handle_);
    }

    bool valid() const { return handle_ != Traits::invalid(); }
    handle get() const { return handle_; }

private:
    handle handle_;
};

}  // namespace zv::file
