// Taking the file name, as a BASE.EXT key, out of a line of free text.
#pragma once

#include "state.hpp"

namespace dorvik {

// Whether `c` separates words of a line (and so never stands in a key).
bool is_delimiter(unsigned char c);

// Takes the name_key out of `text` (zero-terminated; it may be altered) into
// `key` and returns `key`, or returns null when the text names no file.
unsigned char* extract_name(unsigned char (&key)[key_size], unsigned char* text);

} // namespace dorvik
