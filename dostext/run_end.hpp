// The one way a stage ends a run early: a failure prints its message where
// it happens and ends the run there, with its exit status, as the tools
// always did. The end unwinds to the tool's run, which finishes the console
// (console::finish) and gives the status to main; on the way every file that
// the run was making is removed by its owner.
#pragma once

namespace dos {

// What a stage throws to end the run with `status`.
struct run_ended {
    int status;
};

[[noreturn]] inline void end_run(int status) {
    throw run_ended{status};
}

} // namespace dos
