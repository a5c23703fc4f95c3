// vorunda: writes a message list in thread order, each line behind a prefix
// of Shift-JIS box-drawing characters that draws the reply tree.
#include "builder.hpp"
#include "console.hpp"
#include "reader.hpp"
#include "run_end.hpp"
#include "tables.hpp"
#include "version.hpp"
#include "writer.hpp"

#include <csignal>
#include <string_view>

namespace {

constexpr std::string_view usage = "\n vorunda <list file> <tree file>\n";

// A single argument that asks for the usage.
bool asks_for_help(std::string_view arg) {
    return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?";
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit then fails the write, which is reported, instead of
    // killing the run part-way.
    ::signal(SIGXFSZ, SIG_IGN);
    dos::set_program_name("vorunda");
    // Every message goes to standard output, so when that fails there is
    // nowhere to tell; the status says it.
    dos::set_output_failure(1, "");
    dos::text_writer& out = dos::std_out();
    out.put("\nVORUNDA v0.7");
    if (argc == 2 && asks_for_help(argv[1])) {
        out.put(usage);
        dos::end_run(0);
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        out.put("\nvorunda ");
        out.put(dos::project_version);
        out.put("\n");
        dos::end_run(0);
    }
    if (argc != 3) {
        out.put("\nOption Error!");
        out.put(usage);
        dos::end_run(1);
    }
    vorunda::read_list(argv[1]);
    vorunda::build_tree();
    vorunda::write_tree(argv[2], argv[1]);
    vorunda::free_lines();
    dos::end_run(0);
}
