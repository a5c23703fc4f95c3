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

// One line "TOOL: TEXT" on standard error. Standard output is written out
// first, so that where both reach one terminal the lines stand in the order
// in which they were printed.
void report(std::string_view text);

// One line "TOOL: NAME: REASON" on standard error, REASON being the system's
// text for `error` (an errno value): which file a failed call was about, and
// why it failed.
void report_reason(std::string_view name, int error);

// Whether the locale that the variables LC_ALL, LC_CTYPE and LANG give (null
// or empty: not set) is a UTF-8 one: the first of them that is set names
// "UTF-8" or "utf8", in any case.
bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang);

// Whether standard error is a terminal in a UTF-8 locale, which shows UTF-8
// text and turns Shift-JIS into garbage. False while the console is
// redirected.
bool std_err_shows_utf8();

} // namespace dos
