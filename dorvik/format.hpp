// The format of the log and the list as the DOS tool read them: the sizes of
// a line and of a name key, the places of a list line's mark column and key
// text, the areas of the name_list and its limits, and the mark's default.
// These are fixed by the files, not chosen by the user; the options are in
// options.hpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace dorvik {

// A name_key: BASE, a dot and EXT together hold at most 19 bytes, EXT at most
// three; the key buffer holds the key and its terminator.
inline constexpr std::size_t max_key = 19;
inline constexpr std::size_t key_size = max_key + 1;
inline constexpr std::size_t max_ext = 3;

// A line of the log or the list: 89 bytes of text and a terminator. A longer
// line is read in pieces of 89 bytes.
inline constexpr std::size_t line_size = 90;
inline constexpr std::size_t line_text = line_size - 1;

// The mark column of a list line (the 5th byte) and the start of its key
// text (the 24th).
inline constexpr std::size_t mark_column = 4;
inline constexpr std::size_t key_text = 23;

// The first area takes the keys of lines 1 to 2201, the second those of lines
// 2202 to 4401; after that the log is too large. Each area has room for 2201
// entries of the longest key and its space, and the terminator.
inline constexpr std::size_t area_lines = 2200;
inline constexpr std::size_t max_log_lines = 2 * area_lines;
inline constexpr std::size_t area_size = (area_lines + 1) * (max_key + 1) + 1;

// The byte written into the mark column of a line whose file the log names
// unless -m gives another: ﾚ, half-width katakana. Under -U the mark is a
// character written as its UTF-8 bytes: ﾚ is U+FF9A.
inline constexpr unsigned char default_mark = 0xDA;
inline constexpr std::string_view default_utf8_mark = "\xEF\xBE\x9A";

} // namespace dorvik
