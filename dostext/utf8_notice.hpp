// What both tools say about UTF-8 files: the rule that tells a UTF-8 file
// read as Shift-JIS, and the words for it.
#pragma once

#include "console.hpp"
#include "utf8_view.hpp"

#include <cstdint>
#include <string_view>

namespace dos {

// What a file read as Shift-JIS is, by a look (utf8_check) at its bytes.
enum class utf8_verdict {
    shift_jis, // not UTF-8 (the look ended at a byte UTF-8 does not allow), or ASCII
    two_byte,  // UTF-8 whose only other characters are of two bytes, as some
               // Shift-JIS text is too (half-width katakana: ﾒｰ is D2 B0)
    utf8,      // UTF-8 with a character of three bytes or more (every Japanese
               // character, the byte order mark): no Shift-JIS text is that
};

// The verdict on the bytes that `look` was fed. With `whole`, they are the
// whole file, and a character cut by their end makes it no UTF-8; without,
// they are the first of a file that goes on.
utf8_verdict judge_as_shift_jis(utf8_check& look, bool whole);

// "TOOL: NAME: this file is UTF-8; give -U to read it as UTF-8", as a
// warning (the file was read as Shift-JIS all the same).
void hint_utf8(console& console, std::string_view name);

// The same line as the reason why the run writes nothing, and the end of the
// run with status 1.
[[noreturn]] void refuse_utf8(console& console, std::string_view name);

// "TOOL: NAME: line N is not UTF-8" (under -U), and the end of the run with
// status 1.
[[noreturn]] void not_utf8(console& console, std::string_view name, std::uint64_t line);

// "TOOL: WHAT: this system cannot convert UTF-8 to CP932 (iconv)", WHAT the
// option that needs the conversion (-U, or a -m character typed in a UTF-8
// locale), and the end of the run with status 1.
[[noreturn]] void no_cp932(console& console, std::string_view what = "-U");

} // namespace dos
