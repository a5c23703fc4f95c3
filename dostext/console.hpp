// The console of both tools: standard output and standard error as DOS text
// streams, each newline written as CR LF.
#pragma once

#include "text_stream.hpp"

namespace dos {

// Standard output (buffered) and standard error (written through).
text_writer& std_out();
text_writer& std_err();

// Replaces the console streams, for tests that capture what a stage prints.
// Null restores the real one.
void redirect_console(text_writer* out, text_writer* err);

// Whether the locale that the variables LC_ALL, LC_CTYPE and LANG give (null
// or empty: not set) is a UTF-8 one: the first of them that is set names
// "UTF-8" or "utf8", in any case.
bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang);

// Whether standard error is a terminal in a UTF-8 locale, which shows UTF-8
// text and turns Shift-JIS into garbage. False while the console is
// redirected.
bool std_err_shows_utf8();

} // namespace dos
