// The program-wide state of dorvik: the sizes of its buffers and areas, the
// mark byte and the file names. Each is set by one stage and only read by the
// stages after it, and lasts until the process ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvik {

// A name_key: BASE, a dot and EXT together hold at most 19 bytes, EXT at most
// three; the key buffer holds the key and its terminator.
inline constexpr std::size_t max_key = 19;
inline constexpr std::size_t key_size = max_key + 1;
inline constexpr std::size_t max_ext = 3;

// A line of the log or the list: 89 bytes of text and a terminator.
inline constexpr std::size_t line_size = 90;
inline constexpr std::size_t line_text = line_size - 1;

// The mark column of a list line (the 5th byte) and the start of its key
// text (the 24th).
inline constexpr std::size_t mark_column = 4;
inline constexpr std::size_t key_text = 23;

// The marker's output goes out through a fully buffered buffer of this size;
// runs of lines larger than the room left in it go out from where they lie.
inline constexpr std::size_t output_buffer = 64 * 1024;

// The first area takes the keys of lines 1 to 2201, the second those of lines
// 2202 to 4401; after that the log is too large. Each area has room for 2201
// entries of the longest key and its space, and the terminator.
inline constexpr std::size_t area_lines = 2200;
inline constexpr std::size_t max_log_lines = 2 * area_lines;
inline constexpr std::size_t area_size = (area_lines + 1) * (max_key + 1) + 1;

// The byte written into the mark column of a line whose file the log names;
// -m changes it.
inline constexpr unsigned char default_mark = 0xDA; // ﾚ, half-width katakana
extern unsigned char mark_char;
// The bytes after the letter of the last -m, as given; empty without one.
extern std::string mark_arg;
// Under -U the mark is a character written as its UTF-8 bytes, one byte in
// CP932 (mark_char then holds that byte): ﾚ unless -m gives another.
inline constexpr std::string_view default_utf8_mark = "\xEF\xBE\x9A"; // ﾚ, U+FF9A
extern std::string utf8_mark;

// The names from the command line.
extern std::string log_name;
extern std::string list_name;

} // namespace dorvik
