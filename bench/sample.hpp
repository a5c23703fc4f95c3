// Sample inputs for the benchmarks: file library lists, upload or download
// logs and message lists, in Shift-JIS with CR LF line ends, laid out like the
// files that the tools are run on. The same arguments always give the same
// bytes.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// How the files of a library are named.
enum class naming {
    // A stem and a number, then one of 11 extensions: GAME01.LZH.
    plain,
    // 80 extensions, and a third of the bases versioned: TERM3V1.41B.ZIP.
    versions,
    // All names share the 9 bytes around their dot: N0000017AZZZZ.LZH.
    shared,
    // Random bytes, Shift-JIS among them, with random extensions of 1 to 3
    // bytes; every entry of a list a different name.
    random,
};

// What follows the name in a line of a list.
enum class description {
    // A few Shift-JIS words, the line 40 to 75 bytes long.
    words,
    // Shift-JIS words up to 80 to 88 bytes, as full a line as the marker
    // takes whole.
    japanese,
    // A list as it grows over the years: most lines a few words, one in five
    // filled with Shift-JIS to byte 88, one in four naming a versioned file,
    // and now and then a heading or a rule that names no file.
    mixed,
    // Shift-JIS words between the date and the name, which stands at bytes
    // 70 to 89 of the line, some of it cut by the end of the line buffer.
    late_name,
    // Every other line 95 to 135 bytes long, its description running past
    // the line buffer.
    long_lines,
};

// A library list of `lines` lines, each naming a different file at its 24th
// byte: "0001ﾚ 96/11/02   48211 GAME01.LZH   シューティングゲーム". One line
// in eight still carries a mark from an earlier run.
std::string library_list(std::size_t lines, naming names = naming::plain,
                         description text = description::words);

// A library list whose lines name, three in four, a tail of a name of
// updown_log(.., list_lines) (GAME01.LZH in the log, AME01.LZH or
// 01.LZH in the list), the others files that the log does not name.
std::string tail_list(std::size_t lines, std::size_t list_lines);

// A log of `lines` lines, each naming a file: two in three download a file
// of library_list(list_lines, names), the others upload new files. One name
// in ten has a path before it and one in ten is in lower case. With random
// names, no file is named twice (when list_lines >= lines).
std::string updown_log(std::size_t lines, std::size_t list_lines, naming names = naming::plain);

// The shapes of message lists.
enum class thread_shape {
    wide,  // one root, every other message answers it
    deep,  // each message answers the one before it
    roots, // no message answers another
};

// `count` messages numbered from 10001 (after 59999, from 10001 again), each
// line 79 bytes before its CR LF: "  10001 12/18 20:15 00000 山田  新作ゲームの話
// ...", the five digits after the time naming the message answered.
std::string message_list(thread_shape shape, std::size_t count = 2047);

} // namespace bench
