#pragma once

namespace zv {

// The separator the tool writes.
inline constexpr wchar_t path_separator = L'\\';

// Where the end of a path is tested for a separator, both kinds count.
inline bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace zv
