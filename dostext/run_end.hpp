// The one way a run of either tool ends: every failure and every complete run
// comes here with its exit status.
#pragma once

namespace dos {

// Ends the process with `status`: the failure cleanup (if any) runs when
// `status` is not 0, the console is written out, and the process exits.
[[noreturn]] void end_run(int status);

// A function that end_run() calls before exiting with a non-zero status.
void set_failure_cleanup(void (*cleanup)());

// Replaces the exit in end_run() for tests and fuzzing: `hook` is called with
// the status and must not return (it throws).
void set_end_hook(void (*hook)(int));

} // namespace dos
