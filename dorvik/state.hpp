// The program-wide state of dorvik, in one place: the sizes of its buffers
// and areas, the mark byte, the three file names and the two areas of the
// name_list, and the texts of its messages. Each is set by one stage and only
// read by the stages after it, and lasts until the process ends.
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

// The names from the command line, and the backup's name, which -O builds.
extern std::string log_name;
extern std::string list_name;
extern std::string backup_name;

// The two areas of the name_list, reserved once by main. The second is null
// when it could not be had.
extern unsigned char* first_area;
extern unsigned char* second_area;

// The messages. The Japanese texts follow a file name. They are written in
// Shift-JIS, and in UTF-8 when standard error is a terminal that shows UTF-8.
inline constexpr std::string_view banner = "DORVIK $Revision: 0.30 $ $State: Exp $\n";
inline constexpr std::string_view usage[] = {
    " usage: DORVIK [-O] [ -B] updownlog liblist\n",
    "             -O: OverWrite to Original LIBLIST\n",
    "             -B: Do Not Make bakup file(.bak) of LIBLIST\n",
    "                                 when option -O is given\n",
};
inline constexpr std::string_view no_memory = "Fail malloc!!\n";
// " が見つかりません": the file is not found.
inline constexpr std::string_view not_found =
    " \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
inline constexpr std::string_view not_found_utf8 = " \xE3\x81\x8C\xE8\xA6\x8B\xE3\x81\xA4"
                                                   "\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE"
                                                   "\xE3\x81\x9B\xE3\x82\x93\n";
// " が大きいので読み切れません": the file is too large to be read to its end.
inline constexpr std::string_view too_large = " \x82\xAA\x91\xE5\x82\xAB\x82\xA2\x82\xCC\x82\xC5"
                                              "\x93\xC7\x82\xDD\x90\xD8\x82\xEA\x82\xDC\x82\xB9"
                                              "\x82\xF1\n";
inline constexpr std::string_view too_large_utf8 =
    " \xE3\x81\x8C\xE5\xA4\xA7\xE3\x81\x8D\xE3\x81\x84\xE3\x81\xAE\xE3\x81\xA7"
    "\xE8\xAA\xAD\xE3\x81\xBF\xE5\x88\x87\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x9B"
    "\xE3\x82\x93\n";
// Each of these is followed by a file name and a newline.
inline constexpr std::string_view cannot_make = "Can't make ";
inline constexpr std::string_view cannot_open = "Can't open ";
inline constexpr std::string_view cannot_read = "Can't read ";
inline constexpr std::string_view cannot_write = "Can't write ";
// A write to standard output failed.
inline constexpr std::string_view cannot_write_stdout = "Can't write stdout\n";
// The answer to --version, before the project's version and a newline.
inline constexpr std::string_view version_name = "dorvik ";

} // namespace dorvik
