// The command line of dorvik.
#pragma once

#include <cstdint>

namespace dorvik {

// Bits of the option word; 0 means there is nothing to do.
inline constexpr std::uint16_t OPT_OVERWRITE = 0x1; // -O: replace the list by its marked copy
inline constexpr std::uint16_t OPT_NOBACKUP = 0x2;  // -B: delete the backup at the end
inline constexpr std::uint16_t ARG_LIST = 0x4;      // a list name was given
inline constexpr std::uint16_t ARG_LOG = 0x8;       // a log name was given

// Sorts the arguments into the option word, log_name, list_name and
// mark_char, left to right. Returns 0 at once on an unknown option.
std::uint16_t parse_args(int argc, const char* const* argv);

// The banner, on standard error.
void show_banner();

// The banner, then the usage on standard output.
void show_usage();

} // namespace dorvik
