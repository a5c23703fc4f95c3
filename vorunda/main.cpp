// vorunda: writes a message list in thread order, each line behind a prefix
// of Shift-JIS box-drawing characters that draws the reply tree.
#include "console.hpp"
#include "run.hpp"

#include <csignal>

int main(int argc, char** argv) {
    // A file size limit then fails the write, which is reported, instead of
    // killing the run part-way.
    ::signal(SIGXFSZ, SIG_IGN);
    dos::console console("vorunda");
    return vorunda::run(argc, argv, console);
}
