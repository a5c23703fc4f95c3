// Running a built tool with its console on a pseudo-terminal, as a user at a
// terminal would see it.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// What reaches the terminal of a run, and where the rest goes.
enum class on_terminal {
    stderr_only, // standard error on the terminal, standard output to /dev/null
    stderr_pipe, // standard error on a pipe instead, standard output to /dev/null
    both,        // standard output and standard error on one terminal
};

struct terminal_run {
    int status = -1;
    std::string shown; // the bytes the terminal (or the pipe) received, in order
};

// Runs `program` with `args` in `cwd`, the environment changed by `env` (see
// environment()), standard input from /dev/null, and the streams that `where`
// names on a raw pseudo-terminal, so that their bytes arrive as written.
terminal_run run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& cwd,
                             on_terminal where);

} // namespace testing_support
