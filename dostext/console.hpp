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

} // namespace dos
