// dorvik: marks each line of a file library list whose file an upload or
// download log names.
#include "console.hpp"
#include "log.hpp"
#include "marker.hpp"
#include "options.hpp"
#include "replace.hpp"
#include "run_end.hpp"
#include "state.hpp"

#include <csignal>
#include <new>
#include <unistd.h>

using namespace dorvik;

int main(int argc, char** argv) {
    // A file size limit then fails the write, which is reported, instead of
    // killing the run part-way.
    ::signal(SIGXFSZ, SIG_IGN);
    std::uint16_t options = parse_args(argc, argv);
    if (options == 0) {
        show_usage();
        dos::end_run(0);
    }
    first_area = new (std::nothrow) unsigned char[area_size];
    if (first_area == nullptr) {
        dos::std_out().put(no_memory);
        dos::end_run(255);
    }
    // Without the second area the log is read up to its 2201st line.
    second_area = new (std::nothrow) unsigned char[area_size];

    // The log is read before the list is touched in any way.
    read_log(first_area, second_area, log_name.c_str());

    if ((options & OPT_OVERWRITE) == 0) {
        int closed = mark_list(dos::std_out(), first_area, list_name.c_str(), second_area);
        if (!dos::std_out().flush())
            write_failed("stdout");
        dos::end_run(closed == 0 ? 0 : 255);
    }

    int fd = begin_replace(list_name);
    dos::text_writer out(fd, 0);
    int closed = mark_list(out, first_area, backup_name.c_str(), second_area);
    finish_replace(out, fd, list_name);
    if ((options & OPT_NOBACKUP) != 0)
        dos::end_run(::unlink(backup_name.c_str()) == 0 ? 0 : 255);
    dos::end_run(closed == 0 ? 0 : 255);
}
