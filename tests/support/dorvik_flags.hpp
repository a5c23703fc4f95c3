// The flags of a dorvik command line as a word of letters, in a fixed order:
// O B U q w a. The option tests and the command-line fuzz target compare
// parsed command lines through it.
#pragma once

#include "options.hpp"

#include <string>

namespace testing_support {

inline std::string flags_of(const dorvik::command_line& c) {
    std::string f;
    f += c.overwrite ? "O" : "";
    f += c.no_backup ? "B" : "";
    f += c.utf8 ? "U" : "";
    f += c.quiet ? "q" : "";
    f += c.whole_names ? "w" : "";
    f += c.all_log ? "a" : "";
    return f;
}

} // namespace testing_support
