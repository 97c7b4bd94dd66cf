#include "platform/posix/utf8.h"
#include "platform/runtime.h"

namespace platform {

std::vector<std::wstring> arguments(int argc, char** argv) {
    std::vector<std::wstring> args;
    args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) args.push_back(argv[i] != nullptr ? posix::utf8_to_utf16(argv[i]) : std::wstring());
    return args;
}

}  // namespace platform
