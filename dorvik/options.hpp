// The command line of dorvik.
#pragma once

#include <cstdint>

namespace dos {
class cp932_converter;
}

namespace dorvik {

// Bits of the option word; 0 means there is nothing to do.
inline constexpr std::uint16_t OPT_OVERWRITE = 0x1; // -O: replace the list by its marked copy
inline constexpr std::uint16_t OPT_NOBACKUP = 0x2;  // -B: delete the backup at the end
inline constexpr std::uint16_t ARG_LIST = 0x4;      // a list name was given
inline constexpr std::uint16_t ARG_LOG = 0x8;       // a log name was given
// Each of these stops the sorting and is the whole option word.
inline constexpr std::uint16_t OPT_HELP = 0x10;    // --help, -h, -?: show the usage
inline constexpr std::uint16_t OPT_VERSION = 0x20; // --version: show the version
inline constexpr std::uint16_t OPT_UNKNOWN = 0x40; // an option not recognised
inline constexpr std::uint16_t OPT_UTF8 = 0x80;    // -U: the log and the list are UTF-8

// Sorts the arguments into the option word, log_name, list_name and
// mark_char, left to right. Stops at the first request for help or the
// version and at the first unknown option, and returns that bit alone.
std::uint16_t parse_args(int argc, const char* const* argv);

// Under -U, the mark that -m gave (mark_arg) as a character of the UTF-8
// list: its first UTF-8 character, which must be one byte in CP932 and not a
// newline; nothing after -m is ﾚ. Sets utf8_mark and, to the character's
// CP932 byte, mark_char. False, and nothing set, for any other mark.
bool take_utf8_mark(dos::cp932_converter& converter);

// The banner, on standard error.
void show_banner();

// The banner, then the usage on standard output.
void show_usage();

// "dorvik" and the project's version, on standard output.
void show_version();

} // namespace dorvik
