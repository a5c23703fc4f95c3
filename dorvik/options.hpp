// The command line of dorvik: what it asks for, and the usage, the help and
// the version that answer it.
#pragma once

#include "console.hpp"
#include "format.hpp"

#include <string>
#include <vector>

namespace dorvik {

// What a command line asks the run to do.
enum class action {
    run,            // mark the list
    usage,          // nothing to do: no argument at all, or only -m
    help,           // --help, -h, -?
    version,        // --version
    unknown_option, // an option that is not known
};

// The command line, sorted. An option is told by its first letter; each of
// the flags below is the option named beside it.
struct command_line {
    action what = action::usage;
    bool overwrite = false;   // -O (OPT_OVERWRITE): replace the list by its marked copy
    bool no_backup = false;   // -B (OPT_NOBACKUP): with -O, make no backup
    bool utf8 = false;        // -U: the log and the list are UTF-8
    bool quiet = false;       // -q: no warnings, only failures
    bool whole_names = false; // -w: a list name must equal a name of the log
    bool all_log = false;     // -a: every line of the log gives its name, whole
    // The mark as the DOS tool took it: the byte after the letter of the last
    // -m, or the default; and that -m as typed ("-m*"; empty without one),
    // which -U and a UTF-8 locale read as a character (mark.hpp).
    unsigned char mark = default_mark;
    std::string mark_arg;
    std::string log_name;  // "-": standard input
    std::string list_name; // the name that holds '#' or '$'
    std::string unknown;   // with unknown_option: the option as typed
    // What the options that were read left unread, one warning each
    // ("-OB: only -O is read; give -B apart").
    std::vector<std::string> ignored;
};

// Sorts the arguments, left to right. The first request for help or the
// version and the first unknown option end the sorting there; "--" ends the
// options, and every argument after it is a name.
command_line parse_args(int argc, const char* const* argv);

// The banner on standard error, then the usage on standard output.
void show_usage(dos::console& console);

// The usage, then every option, on standard output.
void show_help(dos::console& console);

// "dorvik" and the project's version, on standard output.
void show_version(dos::console& console);

} // namespace dorvik
