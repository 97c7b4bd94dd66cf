// The whole run: the usage text without a folder, the folder's dump with one.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace tolvane {

// "Tolvane-<start>.log", the start time's low 32 bits in decimal.
std::wstring log_file_name(std::time_t start);

// args[0] names the program, args[1] is the folder. Returns the exit status.
int run(const std::vector<std::wstring>& args);

}  // namespace tolvane
