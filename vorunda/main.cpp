// vorunda: writes a message list in thread order, each line behind a prefix
// of Shift-JIS box-drawing characters that draws the reply tree.
#include "builder.hpp"
#include "legacy.hpp"
#include "left_out.hpp"
#include "reader.hpp"
#include "tables.hpp"
#include "utf8_view.hpp"
#include "version.hpp"
#include "writer.hpp"

#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr std::string_view usage = "\n vorunda <list file> <tree file>\n";
// What --help adds to the usage line: the options that may come before the
// two names.
constexpr std::string_view options_help =
    "   -a: also show each message whose parent is not listed before it, as a thread\n"
    "   -U: the list is UTF-8, and so is the tree\n";

// A single argument that asks for the usage.
bool asks_for_help(std::string_view arg) {
    return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?";
}

// Whether the names `a` and `b` lead to one file that exists.
bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit then fails the write, which is reported, instead of
    // killing the run part-way.
    ::signal(SIGXFSZ, SIG_IGN);
    dos::set_program_name("vorunda");
    // Every message goes to standard output, so when that fails only the
    // status and the reason on standard error tell.
    dos::set_output_failure(1, "");
    dos::set_end_line_on_terminal(true);
    // -a and -U come before the two names; two arguments are always the
    // names.
    int first_name = 1;
    bool all = false;
    bool utf8 = false;
    for (; argc - first_name > 2; ++first_name) {
        std::string_view option = argv[first_name];
        if (option == "-a")
            all = true;
        else if (option == "-U")
            utf8 = true;
        else
            break;
    }
    bool names_given = argc - first_name == 2;
    // A tree named "-" goes to standard output, and everything else that
    // the run prints to standard error, so that a pipe gets the tree alone.
    vorunda::tree_to_stdout = names_given && std::string_view(argv[first_name + 1]) == "-";
    dos::text_writer& out = vorunda::console();
    out.put("\nVORUNDA v0.7");
    if (argc == 2 && asks_for_help(argv[1])) {
        out.put(usage);
        out.put(options_help);
        dos::legacy_end_run(0);
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        out.put("\nvorunda ");
        out.put(dos::project_version);
        out.put("\n");
        dos::legacy_end_run(0);
    }
    if (!names_given) {
        out.put("\nOption Error!");
        out.put(usage);
        dos::legacy_end_run(1);
    }
    vorunda::show_all = all;
    const char* list = argv[first_name];
    const char* tree = argv[first_name + 1];
    // Under -U the list is seen through the C library's conversion to CP932,
    // opened once for the run.
    std::unique_ptr<dos::cp932_converter> converter;
    if (utf8) {
        converter = dos::cp932_converter::open();
        if (converter == nullptr) {
            dos::report("-U: this system cannot convert UTF-8 to CP932 (iconv)");
            dos::legacy_end_run(1);
        }
        vorunda::utf8_list.converter = converter.get();
        dos::set_messages_in_utf8(true);
    }
    vorunda::read_list(list);
    // A list in UTF-8 read without -U is read as Shift-JIS all the same, but
    // not written over: its tree would put Shift-JIS into a UTF-8 file.
    if (vorunda::list_seen.looks_utf8) {
        dos::report(std::string(list) + ": this file is UTF-8; give -U to read it as UTF-8");
        if (!vorunda::tree_to_stdout && std::string_view(list) != "-" && same_file(list, tree))
            dos::legacy_end_run(1);
    }
    vorunda::build_tree(list);
    vorunda::write_tree(tree, std::string_view(list) == "-" ? "" : list);
    vorunda::report_left_out(list);
    vorunda::free_lines();
    dos::legacy_end_run(0);
}
