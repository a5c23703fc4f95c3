// The one way a run of either tool ends: every failure and every complete run
// comes here with its exit status.
#pragma once

#include <string_view>

namespace dos {

// Ends the process with `status`. Standard output is written out first; if
// it or any earlier write to it failed, the output failure message goes to
// standard error and a `status` of 0 becomes the output failure status (a run
// that failed anyway keeps its own). Then the failure cleanup (if any) runs
// when the status is not 0, standard error is written out (its failures are
// ignored), and the process exits.
[[noreturn]] void end_run(int status);

// How a failed write to standard output ends a run: the status in place of 0
// (1 unless set) and the message for standard error (none unless set; it
// lives as long as the program).
void set_output_failure(int status, std::string_view message);

// Whether end_run() ends a standard output or standard error that is a
// terminal with a newline when it ends without one, so that the shell's
// prompt starts a line of its own. Files and pipes get the bytes as they were
// written.
void set_end_line_on_terminal(bool on);

// A function that end_run() calls before exiting with a non-zero status.
void set_failure_cleanup(void (*cleanup)());

// Replaces the exit in end_run() for tests and fuzzing: `hook` is called with
// the status and must not return (it throws).
void set_end_hook(void (*hook)(int));

} // namespace dos
