// Taking the file name, as a BASE.EXT key, out of a line of free text.
#pragma once

#include <cstddef>

namespace dorvik {

// The longest key: BASE, a dot and EXT together hold at most 19 bytes.
inline constexpr std::size_t max_key = 19;
inline constexpr std::size_t key_size = max_key + 1;
inline constexpr std::size_t max_ext = 3;

// Whether `c` separates words of a line (and so never stands in a key).
bool is_delimiter(unsigned char c);

// Takes the name_key out of `text` (zero-terminated; it may be altered) into
// `key` and returns `key`, or returns null when the text names no file.
unsigned char* extract_name(unsigned char (&key)[key_size], unsigned char* text);

} // namespace dorvik
