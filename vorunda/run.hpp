// One run of vorunda, from its command line to its tree file: the stages in
// their order, written once for main, the tests and the fuzz target.
#pragma once

#include "console.hpp"

namespace vorunda {

// Runs vorunda with the arguments argv[1] to argv[argc - 1] (argv[0] is the
// program's name), printing on `console`; gives the exit status. Every
// failure ends the run there with its message; running out of memory is
// "\nERR" and status 1.
int run(int argc, const char* const* argv, dos::console& console);

} // namespace vorunda
