// dorvik: marks each line of a file library list whose file an upload or
// download log names.
#include "console.hpp"
#include "run.hpp"

#include <csignal>

int main(int argc, char** argv) {
    // A file size limit then fails the write, which is reported, instead of
    // killing the run part-way.
    ::signal(SIGXFSZ, SIG_IGN);
    dos::console console("dorvik");
    return dorvik::run(argc, argv, console);
}
