// Reading the upload/download log into the name_list.
#pragma once

#include "state.hpp"
#include "text_stream.hpp"
#include "utf8_text.hpp"

#include <string_view>

namespace dos {
class cp932_converter;
}

namespace dorvik {

// Opens, reads and closes the log `log_name`, filling the areas of the
// name_list. `second` may be null. Ends the run when the log cannot be read.
// With `utf8` (-U), the log is UTF-8, checked whole first, and each of its
// lines is seen as its CP932 form; without, a log that looks like UTF-8 is
// named on standard error.
void read_log(unsigned char* first, unsigned char* second, const char* log_name,
              dos::cp932_converter* utf8 = nullptr);

// Reads the log from `in`; `log_name` is its name for messages.
void read_log(dos::text_reader& in, unsigned char* first, unsigned char* second,
              const char* log_name);

// Reads the UTF-8 log from `in`, which has been checked: each 89-byte piece
// of a line as seen is a line of the log.
void read_log(utf8_text& in, unsigned char* first, unsigned char* second,
              dos::cp932_converter& converter);

// The two files that a run reads.
enum class input { log, list };

// The line that says why the input `which`, named `name` by the user, could
// not be had: the system's reason for `error`; or, for a name that the
// command line did not give (`name` empty), that it gave none.
void report_input_reason(input which, std::string_view name, int error);

// "%s が見つかりません\n" (the file is not found) on standard error, in Shift-JIS
// or, in a UTF-8 locale, in UTF-8, and the reason line of report_input_reason
// for `error`, the errno of the failed open.
void report_not_found(input which, const char* name, int error);

// Opens the input `which`, named `name`, for reading; gives its descriptor,
// or reports it not found and ends the run with status 1.
int open_input(input which, const char* name);

// "Can't read %s\n" on standard error and the line with the system's reason
// for `error`, then the end of the run with status 1.
[[noreturn]] void read_failed(const char* name, int error);

} // namespace dorvik
