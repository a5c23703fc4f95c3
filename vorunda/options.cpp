#include "options.hpp"

namespace vorunda {

namespace {

constexpr std::string_view usage = "\n vorunda <list file> <tree file>\n";

// What --help adds to the usage line: the options and the names that stand
// for the open streams.
constexpr std::string_view options_help =
    "   -a: read the whole list and draw every line of it: also each message whose\n"
    "       parent is not listed before it, lines without a number, long lines whole,\n"
    "       and what follows a Ctrl-Z or the 2048th message\n"
    "   -q: quiet: no banner and no warnings; failures are still told\n"
    "   -U: the list is UTF-8, and so is the tree\n"
    "   --: every later argument is a file name\n"
    "   Options come before the two names, apart or together (-aqU); with two\n"
    "   arguments both are names.\n"
    "   -  as the list is standard input, as the tree standard output (the banner\n"
    "      and the messages then go to standard error); /dev/stdin, /dev/stdout,\n"
    "      /dev/stderr, /dev/fd/N and /proc/self/fd/N are the streams that vorunda\n"
    "      was given, used as they are\n";

// A single argument that asks for the usage.
bool asks_for_help(std::string_view arg) {
    return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?";
}

} // namespace

command_line parse_args(int argc, const char* const* argv) {
    command_line cmd;
    int given = argc - 1;
    if (given == 1) {
        std::string_view arg = argv[1];
        if (asks_for_help(arg))
            cmd.what = command_line::action::help;
        else if (arg == "--version")
            cmd.what = command_line::action::version;
        return cmd;
    }
    int next = 1;
    for (; argc - next > 2; ++next) {
        std::string_view word = argv[next];
        if (word.size() < 2 || word[0] != '-')
            break; // a name ("-" is standard input)
        if (word == "--") {
            ++next;
            break;
        }
        if (word[1] == '-') {
            // No long option but --help and --version, and those only alone.
            if (cmd.unknown.empty())
                cmd.unknown = word;
            continue;
        }
        for (char letter : word.substr(1)) {
            if (letter == 'a') {
                cmd.all = true;
            } else if (letter == 'q') {
                cmd.quiet = true;
            } else if (letter == 'U') {
                cmd.utf8 = true;
            } else {
                if (cmd.unknown.empty())
                    cmd.unknown = std::string("-") + letter;
            }
        }
    }
    // The first unknown option is named; any makes the command line wrong.
    if (!cmd.unknown.empty() || argc - next != 2)
        return cmd;
    cmd.what = command_line::action::run;
    cmd.list = argv[next];
    cmd.tree = argv[next + 1];
    return cmd;
}

void show_help(dos::text_writer& out) {
    out.put(usage);
    out.put(options_help);
}

void show_option_error(dos::console& console, dos::text_writer& out, const command_line& cmd) {
    out.put("\nOption Error!");
    out.put(usage);
    if (!cmd.unknown.empty())
        console.report("unknown option " + cmd.unknown);
}

} // namespace vorunda
