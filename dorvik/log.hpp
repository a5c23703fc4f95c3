// Reading the upload/download log into the name_list.
#pragma once

#include "state.hpp"
#include "text_stream.hpp"

namespace dorvik {

// Opens, reads and closes the log `log_name`, filling the areas of the
// name_list. `second` may be null. Ends the run when the log cannot be read.
void read_log(unsigned char* first, unsigned char* second, const char* log_name);

// Reads the log from `in`; `log_name` is its name for messages.
void read_log(dos::text_reader& in, unsigned char* first, unsigned char* second,
              const char* log_name);

// "%s が見つかりません\n" (the file is not found) on standard error, in Shift-JIS
// or, in a UTF-8 locale, in UTF-8, and the line with the system's reason for
// `error`, the errno of the failed open.
void report_not_found(const char* name, int error);

// "Can't read %s\n" on standard error and the line with the system's reason
// for `error`, then the end of the run with status 1.
[[noreturn]] void read_failed(const char* name, int error);

} // namespace dorvik
