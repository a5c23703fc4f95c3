// The console of both tools: standard output and standard error as DOS text
// streams, each newline written as CR LF.
#pragma once

#include "text_stream.hpp"

#include <string_view>

namespace dos {

// Standard output (buffered) and standard error (written through).
text_writer& std_out();
text_writer& std_err();

// Replaces the console streams, for tests that capture what a stage prints.
// Null restores the real one.
void redirect_console(text_writer* out, text_writer* err);

// The tool's name, which begins each line of report() and report_reason():
// "vorunda" or "dorvik". Set once at the start of a run.
void set_program_name(std::string_view name);

// Whether `w` writes to a terminal and what was written to it so far ends
// without a newline.
bool mid_line_on_terminal(const text_writer& w);

// One line "TOOL: TEXT" on standard error. Standard output is written out
// first, so that where both reach one terminal the lines stand in the order
// in which they were printed; on a terminal it is first ended with a newline
// when it ends without one. A standard error that ends without a newline
// gets one before the line.
void report(std::string_view text);

// One line "TOOL: NAME: REASON" on standard error, REASON being the system's
// text for `error` (an errno value): which file a failed call was about, and
// why it failed.
void report_reason(std::string_view name, int error);

// Whether the locale that the variables LC_ALL, LC_CTYPE and LANG give (null
// or empty: not set) is a UTF-8 one: the first of them that is set names
// "UTF-8" or "utf8", in any case.
bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang);

// Whether the tools' Japanese messages are written in UTF-8 rather than in
// Shift-JIS: when the locale is a UTF-8 one, on a terminal, in a pipe or in a
// file alike, or when set_messages_in_utf8() asked for it. The C locale, or
// none (cron's), keeps the Shift-JIS bytes. False while the console is
// redirected, unless asked for.
bool messages_in_utf8();
void set_messages_in_utf8(bool on);

} // namespace dos
