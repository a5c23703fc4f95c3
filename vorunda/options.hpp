// The command line of vorunda: what the run is to do, and with which files.
#pragma once

#include "console.hpp"

#include <string>
#include <string_view>

namespace vorunda {

struct command_line {
    enum class action { run, help, version, option_error };
    action what = action::option_error;
    bool all = false;    // -a: the whole list, every line of it drawn
    bool quiet = false;  // -q: no banner, no warning
    bool utf8 = false;   // -U: the list is UTF-8, and so is the tree
    std::string list;    // the list file's name, as given
    std::string tree;    // the tree file's name, as given
    std::string unknown; // with option_error: the option that is none of these, if one was
};

// Options come before the two names, each on its own or bundled (-aqU), and
// "--" ends them; they are read only while more than two arguments remain,
// so that two arguments are always the two names. A single argument may ask
// for the usage or the version.
command_line parse_args(int argc, const char* const* argv);

// What --help prints after the banner: the usage line, then every option.
void show_help(dos::text_writer& out);
// "\nOption Error!" and the usage line, then, for an option that is none,
// one line on standard error naming it.
void show_option_error(dos::console& console, dos::text_writer& out, const command_line& cmd);

} // namespace vorunda
