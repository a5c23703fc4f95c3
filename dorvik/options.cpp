#include "options.hpp"

#include "dos_name.hpp"
#include "version.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace dorvik {

namespace {

constexpr std::string_view banner = "DORVIK $Revision: 0.30 $ $State: Exp $\n";
constexpr std::string_view usage[] = {
    " usage: DORVIK [-O] [ -B] updownlog liblist\n",
    "             -O: OverWrite to Original LIBLIST\n",
    "             -B: Do Not Make bakup file(.bak) of LIBLIST\n",
    "                                 when option -O is given\n",
};
// What --help adds to the usage.
constexpr std::string_view options_help =
    "\n"
    " options, each told by its letter (-O, /O, -o and /o are one), in any order:\n"
    "   -O     replace LIBLIST by its marked copy; the old list becomes its .bak\n"
    "   -B     with -O: make no backup (a .bak already there is left as it is)\n"
    "   -U     UPDOWNLOG and LIBLIST are UTF-8, each line read as its Shift-JIS form\n"
    "   -mC    mark with C instead of 0xDA: its first byte, or, under -U or in a\n"
    "          UTF-8 locale, a character that is one byte in Shift-JIS\n"
    "   -q     quiet: no warnings, only failures and their reasons\n"
    "   -w     whole names: mark a line only when its name is a name of the log\n"
    "          (without -w, DATA.TXT in the log marks A.TXT in the list)\n"
    "   -a     read every line of the log, however many and however long, and\n"
    "          past a Ctrl-Z\n"
    "   --     every argument after it is a name\n"
    "   -      as UPDOWNLOG: read the log from standard input\n"
    "   --help, -h, -?   this help\n"
    "   --version        the version\n";
// The answer to --version, before the project's version and a newline.
constexpr std::string_view version_name = "dorvik ";

// On DOS an argument that begins with '/' or '-' is an option, told by its
// second byte. A DOS option is a slash and at most two bytes (/O, /mC, /OB),
// so a longer argument that begins with '/' is an absolute path; a '-' alone
// is standard input, as for other tools.
bool is_option(const char* arg) {
    return (arg[0] == '-' && arg[1] != 0) || (arg[0] == '/' && std::strlen(arg) <= 3);
}

// Whether the file name proper of `name` (its base name and extension, as the
// backup's name is split) holds '#' or '$'.
bool marks_list_in_base(const std::string& name) {
    name_parts parts = split_name(name);
    return (parts.base + parts.ext).find_first_of("#$") != std::string::npos;
}

// The letters of the options that take no argument.
bool is_flag_letter(char c) {
    return c != 0 && std::strchr("OoBbUuQqWwAa", c) != nullptr;
}

// The warning for an option `arg` whose letter alone was read: what was
// read, and, when the rest is all option letters, how to give them.
std::string only_letter_read(std::string_view arg) {
    std::string read(arg.substr(0, 2));
    std::string text = std::string(arg) + ": only " + read + " is read";
    std::string_view rest = arg.substr(2);
    if (std::all_of(rest.begin(), rest.end(), is_flag_letter)) {
        text += "; give";
        for (char c : rest)
            text += std::string(" ") + arg[0] + c;
        text += " apart";
    }
    return text;
}

} // namespace

command_line parse_args(int argc, const char* const* argv) {
    command_line c;
    bool asked = false; // an option or a name was given: there is work to do
    bool options_ended = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_ended || !is_option(arg)) {
            names.emplace_back(arg);
            asked = true;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (std::strcmp(arg, "--help") == 0) {
            c.what = action::help;
            return c;
        }
        if (std::strcmp(arg, "--version") == 0) {
            c.what = action::version;
            return c;
        }
        bool* flag = nullptr;
        switch (arg[1]) {
        case 'O':
        case 'o':
            flag = &c.overwrite;
            break;
        case 'B':
        case 'b':
            flag = &c.no_backup;
            break;
        case 'U':
        case 'u':
            flag = &c.utf8;
            break;
        case 'Q':
        case 'q':
            flag = &c.quiet;
            break;
        case 'W':
        case 'w':
            flag = &c.whole_names;
            break;
        case 'A':
        case 'a':
            flag = &c.all_log;
            break;
        case 'M':
        case 'm':
            // The mark sets no bit of the DOS tool's option word: -m alone is
            // nothing to do.
            c.mark = arg[2] != 0 ? static_cast<unsigned char>(arg[2]) : default_mark;
            c.mark_arg = arg;
            continue;
        case 'H':
        case 'h':
        case '?':
            c.what = action::help;
            return c;
        default:
            c.what = action::unknown_option;
            c.unknown = arg;
            return c;
        }
        *flag = true;
        asked = true;
        if (arg[2] != 0)
            c.ignored.push_back(only_letter_read(arg));
    }
    c.what = asked ? action::run : action::usage;

    // The list is the name with '#' or '$' in its file name proper; a '#'
    // or '$' in a directory name alone (/srv/bbs#2/up.log) does not make a
    // list of the log. Only when no file name holds one does a '#' or '$'
    // anywhere in the name count. A later name of either kind replaces an
    // earlier one.
    bool by_base = std::any_of(names.begin(), names.end(), marks_list_in_base);
    for (const std::string& name : names) {
        if (by_base ? marks_list_in_base(name) : name.find_first_of("#$") != std::string::npos)
            c.list_name = name;
        else
            c.log_name = name;
    }
    return c;
}

void show_usage(dos::console& console) {
    console.err().put(banner);
    for (std::string_view line : usage)
        console.out().put(line);
}

void show_help(dos::console& console) {
    show_usage(console);
    console.out().put(options_help);
}

void show_version(dos::console& console) {
    console.out().put(version_name);
    console.out().put(dos::project_version);
    console.out().put("\n");
}

} // namespace dorvik
