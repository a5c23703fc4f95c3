// The two files that a run reads, the log and the list: how they are opened,
// and what the run says about them.
#pragma once

#include "console.hpp"
#include "open_file.hpp"
#include "utf8_notice.hpp"

#include <string>
#include <string_view>

namespace dorvik {

enum class input { log, list };

// Opens the input `which`, named `name` by the user, through the shared
// opener and its rules ("-" is standard input); when it cannot be had or is
// refused, says so (not_found) and ends the run with status 1.
dos::opened_file open_for_reading(dos::console& console, input which, const std::string& name);

// "%s が見つかりません" (the file is not found) on standard error, in Shift-JIS
// or, in a UTF-8 locale, in UTF-8, and the line that says why: `why`, the
// system's reason or what the opener found; for a name that the command line
// did not give (empty), that it gave none.
void not_found(dos::console& console, input which, const std::string& name, std::string_view why);

// The line after a message about an input whose name the command line did
// not give: "no log named on the command line", or the same of the list.
void no_name_given(dos::console& console, input which);

// "Can't read %s" and the line with the system's reason for `error`; the run
// ends with status 1.
[[noreturn]] void read_failed(dos::console& console, std::string_view name, int error);

// "Can't close NAME" and the reason for `error`: the list, read to its end,
// could not be closed. Ends the run with status 255.
[[noreturn]] void close_failed(dos::console& console, std::string_view name, int error);

// "%s が大きいので読み切れません" (too large to be read to its end), and the
// line that says how much was read and what reads the rest: warnings both.
void too_large(dos::console& console, const std::string& name);

// The rule for a file read as Shift-JIS, by the look at its bytes. A list
// that is UTF-8 for certain is refused: refuse_utf8_list() writes why, and
// the run, which has written nothing of the list, ends with status 1; it
// returns for any other verdict.
void refuse_utf8_list(dos::console& console, std::string_view name, dos::utf8_verdict verdict);

// What the run says of a file that it read as Shift-JIS: nothing for
// Shift-JIS; the hint that it is UTF-8 for UTF-8 that Shift-JIS text could
// be too (two-byte characters only), and for any UTF-8 log (a list that is
// UTF-8 for certain is refused first, by refuse_utf8_list()).
void tell_utf8(dos::console& console, std::string_view name, dos::utf8_verdict verdict);

} // namespace dorvik
