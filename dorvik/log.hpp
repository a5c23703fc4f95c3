// Reading the upload/download log into the name_list.
#pragma once

#include "key.hpp"
#include "text_stream.hpp"

#include <cstddef>

namespace dorvik {

// A line of the log or the list: 89 bytes of text and a terminator.
inline constexpr std::size_t line_size = 90;
inline constexpr std::size_t line_text = line_size - 1;

// The first area takes the keys of lines 1 to 2201, the second those of lines
// 2202 to 4401; after that the log is too large.
inline constexpr std::size_t area_lines = 2200;
inline constexpr std::size_t max_log_lines = 2 * area_lines;
// Room for 2201 entries of the longest key and its space, and the terminator.
inline constexpr std::size_t area_size = (area_lines + 1) * (max_key + 1) + 1;

// Opens, reads and closes the log `log_name`, filling the areas of the
// name_list. `second` may be null. Ends the run when the log cannot be read.
void read_log(unsigned char* first, unsigned char* second, const char* log_name);

// Reads the log from `in`; `log_name` is its name for messages.
void read_log(dos::text_reader& in, unsigned char* first, unsigned char* second,
              const char* log_name);

// "%s が見つかりません\n" (the file is not found), in Shift-JIS, on standard error.
void report_not_found(const char* name);

// "Can't read %s\n" on standard error, then the end of the run with status 1.
[[noreturn]] void read_failed(const char* name);

} // namespace dorvik
