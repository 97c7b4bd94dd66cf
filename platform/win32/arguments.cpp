#include <windows.h>

#include "platform/command_line.h"
#include "platform/runtime.h"

namespace platform {

// The raw command line, split by our own rules rather than the C runtime's.
std::vector<std::wstring> arguments(int, char**) { return split_command_line(GetCommandLineW()); }

}  // namespace platform
