// Reading the message list: the entries it takes, with their numbers,
// parents and texts, and what it leaves out.
#pragma once

#include "console.hpp"
#include "list.hpp"
#include "list_source.hpp"
#include "utf8_view.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace vorunda {

// The number at the start of `s`, which ends at its first zero byte or at
// its end: white space skipped, an optional sign, decimal digits, reduced
// modulo 65536. 0 when there are no digits.
std::uint16_t parse_number(std::span<const unsigned char> s);

struct read_options {
    bool all = false; // -a: the whole list, every line that holds more than white space
    // -U: the list is UTF-8, seen through this conversion to CP932.
    dos::cp932_converter* utf8 = nullptr;
};

// At most this much of the file is read after the list has ended, to count
// and judge what the tree leaves out.
inline constexpr std::size_t rest_limit = std::size_t{64} << 20;

// Reads the list from `in` to its end (the rest after the list's end at most
// rest_limit bytes), keeping only the entries taken. `name` names the list
// in messages, which go to `messages` ("\nRead error", "\nNo message in")
// and, for the lines on standard error, to `console`. Ends the run when the
// list cannot be read, is no message list, or is UTF-8 read as Shift-JIS
// (under -U: is not UTF-8).
message_list read_list(list_source& in, const read_options& options, dos::console& console,
                       dos::text_writer& messages, std::string_view name);

} // namespace vorunda
