// Sample inputs for the benchmarks: file library lists, upload or download
// logs and message lists, in Shift-JIS with CR LF line ends, laid out like the
// files that the tools are run on. The same arguments always give the same
// bytes.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// A library list of `lines` lines, each naming a different file at its 24th
// byte: "0001ﾚ 96/11/02   48211 GAME01.LZH   シューティングゲーム". One line
// in eight still carries a mark from an earlier run.
std::string library_list(std::size_t lines);

// A log of `lines` lines, each naming a file: two in three download a file
// of library_list(list_lines), the others upload new files. One name in ten
// has a path before it and one in ten is in lower case.
std::string updown_log(std::size_t lines, std::size_t list_lines);

// The shapes of message lists.
enum class thread_shape {
    wide,  // one root, every other message answers it
    deep,  // each message answers the one before it
    roots, // no message answers another
};

// 2047 messages numbered from 10001, each line 79 bytes before its CR LF:
// "  10001 12/18 20:15 00000 山田  新作ゲームの話 ...", the five digits after
// the time naming the message answered.
std::string message_list(thread_shape shape);

} // namespace bench
