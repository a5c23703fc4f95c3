// vorunda: writes a message list in thread order, each line behind a prefix
// of Shift-JIS box-drawing characters that draws the reply tree.
#include "builder.hpp"
#include "console.hpp"
#include "reader.hpp"
#include "run_end.hpp"
#include "tables.hpp"
#include "writer.hpp"

#include <csignal>

int main(int argc, char** argv) {
    // A file size limit then fails the write, which is reported, instead of
    // killing the run part-way.
    ::signal(SIGXFSZ, SIG_IGN);
    dos::text_writer& out = dos::std_out();
    out.put("\nVORUNDA v0.7");
    if (argc != 3) {
        out.put("\nOption Error!");
        out.put("\n vorunda <list file> <tree file>\n");
        dos::end_run(1);
    }
    vorunda::read_list(argv[1]);
    vorunda::build_tree();
    vorunda::write_tree(argv[2]);
    vorunda::free_lines();
    dos::end_run(0);
}
