// Taking the file name, as a BASE.EXT key, out of a line of free text.
#pragma once

#include "state.hpp"

namespace dorvik {

// Whether `c` separates words of a line (and so never stands in a key).
bool is_delimiter(unsigned char c);

// Takes the name_key out of the text [text, end) into `key` and returns
// `key`, or returns null when the text names no file. The text is only read,
// so a caller can hand it a line in place.
unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text,
                            const unsigned char* end);

// The same for the zero-terminated `text`.
unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text);

} // namespace dorvik
