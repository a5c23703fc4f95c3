// Reading the message list into list_line and msg_link.
#pragma once

#include "text_stream.hpp"

#include <cstdint>
#include <span>

namespace vorunda {

// The number at the start of `s` (a zero-terminated byte string): white space
// skipped, an optional sign, decimal digits, reduced modulo 65536. 0 when
// there are no digits.
std::uint16_t parse_number(const unsigned char* s);

// Opens, reads and closes the list file `name` ("-": standard input, read
// and left open). Ends the run on failure.
void read_list(const char* name);

// Reads the list from the whole of its file's bytes: as Shift-JIS, noting in
// list_seen whether they are UTF-8 all the same, or, under -U (with
// utf8_list's converter), as UTF-8 seen as Shift-JIS, once they are checked
// to be UTF-8 whole. `name` is the list's name for messages.
void read_list_bytes(std::span<const unsigned char> bytes, const char* name);

// Reads the list from `in`; `name` is the list's name for messages.
void read_list(dos::text_reader& in, const char* name);

} // namespace vorunda
