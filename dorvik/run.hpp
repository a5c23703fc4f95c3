// A run of dorvik, from its command line to its exit status.
#pragma once

#include "console.hpp"

namespace dorvik {

// Runs dorvik on the arguments `argv` (the program's name first), printing
// on `console`; gives the exit status. Every stage that fails ends the run
// here, with its status, after what it was making is removed.
int run(int argc, const char* const* argv, dos::console& console);

} // namespace dorvik
