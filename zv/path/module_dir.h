// Where the executable lies: the log files gather beside it.
#pragma once

#include <string>

#include "zv/path/separator.h"

namespace zv {

// The executable's directory, ending in a separator; ".\" when it cannot be told.
std::wstring module_dir();
// `name` placed in the executable's directory, by plain concatenation.
std::wstring module_dir_path(const std::wstring& name);

}  // namespace zv
