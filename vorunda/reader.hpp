// Reading the message list into list_line and msg_link.
#pragma once

#include "text_stream.hpp"

#include <cstdint>

namespace vorunda {

// The number at the start of `s` (a zero-terminated byte string): white space
// skipped, an optional sign, decimal digits, reduced modulo 65536. 0 when
// there are no digits.
std::uint16_t parse_number(const unsigned char* s);

// Opens, reads and closes the list file `name`. Ends the run on failure.
void read_list(const char* name);

// Reads the list from `in`; `name` is the list's name for messages.
void read_list(dos::text_reader& in, const char* name);

} // namespace vorunda
