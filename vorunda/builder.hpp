// Ordering the messages into threads: msg_link in, tree_row out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorunda {

// No entry: find_reply never starts at entry 0, so 0 can mean none.
inline constexpr std::size_t no_reply = 0;

// Fills tree_row and row_count: the roots in list order, each followed depth
// first by its replies. Ends the run with "over" or "OVER" when the table is
// full, and a line on standard error that names the list, `list`.
void build_tree(std::string_view list);

// Places every reply to message `number` (borne by entry `entry`) at `level`,
// each followed at once by its own replies.
void add_replies(std::uint16_t number, std::size_t entry, std::uint16_t level);

// The first entry from `start` on, in list order, whose parent is `number`;
// no_reply on reaching the end mark of msg_link or after entry 2047.
std::size_t find_reply(std::uint16_t number, std::size_t start);

} // namespace vorunda
