// One handle of the system, closed when its owner goes out of scope. `Traits`
// names the handle's type, the value that holds nothing and the call that closes
// it, so each kind of handle gets its right closer (FindClose for a search,
// closedir for a directory, close for a descriptor). closed_by makes the traits of a
// kind from its type, its closer and the value that holds nothing:
//
//     using descriptor = scoped_handle<closed_by<int, ::close>>;
//     using directory = scoped_handle<closed_by<DIR*, ::closedir, 0>>;
#pragma once

#include <cstdint>
#include <type_traits>

#include "zv/file/non_copyable.h"

namespace zv::file {

// The traits of a handle of type `Handle` that `Close` closes (its result is not
// examined) and that holds nothing as `Invalid`: a number, or for a pointer the
// address as one (-1: INVALID_HANDLE_VALUE; 0: a null pointer).
template <typename Handle, auto Close, std::intptr_t Invalid = -1>
struct closed_by {
    using handle = Handle;
    static handle invalid() {
        if constexpr (std::is_pointer_v<Handle>)
            return reinterpret_cast<Handle>(Invalid);
        else
            return static_cast<Handle>(Invalid);
    }
    static void close(handle h) { Close(h); }
};

template <typename Traits>
class scoped_handle : non_copyable {
public:
    using handle = typename Traits::handle;

    explicit scoped_handle(handle h = Traits::invalid()) : handle_(h) {}
    ~scoped_handle() { reset(); }

    bool valid() const { return handle_ != Traits::invalid(); }
    handle get() const { return handle_; }

    // Gives the handle up unclosed, to whatever owns it next; afterwards this holds nothing.
    handle release() {
        const handle h = handle_;
        handle_ = Traits::invalid();
        return h;
    }

    // Closes the handle held, if any, and holds `h` from then on (nothing by default).
    void reset(handle h = Traits::invalid()) {
        if (valid()) Traits::close(handle_);
        handle_ = h;
    }

private:
    handle handle_;
};

}  // namespace zv::file
