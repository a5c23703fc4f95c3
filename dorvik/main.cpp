// dorvik: marks each line of a file library list whose file an upload or
// download log names.
#include "legacy.hpp"
#include "log.hpp"
#include "marker.hpp"
#include "options.hpp"
#include "overwrite.hpp"
#include "state.hpp"
#include "utf8_view.hpp"

#include <cerrno>
#include <csignal>
#include <memory>
#include <new>
#include <string>
#include <string_view>

using namespace dorvik;

namespace {

constexpr std::string_view no_memory = "Fail malloc!!\n";
// A write to standard output failed.
constexpr std::string_view cannot_write_stdout = "Can't write stdout\n";
constexpr std::string_view cannot_close = "Can't close ";

// The run's end after the copy: 0, or, when the source could not be closed,
// its message and 255.
[[noreturn]] void end_after_copy(int closed, const std::string& source) {
    if (closed != 0) {
        int error = errno;
        dos::std_err().put(std::string(cannot_close) + source + "\n");
        dos::report_reason(source, error);
    }
    dos::legacy_end_run(closed == 0 ? 0 : 255);
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit then fails the write, which is reported, instead of
    // killing the run part-way.
    ::signal(SIGXFSZ, SIG_IGN);
    dos::set_program_name("dorvik");
    // A marked copy, a usage or a version that does not reach standard output
    // fails the run like any failed write of the marked list.
    dos::set_output_failure(255, cannot_write_stdout);
    std::uint16_t options = parse_args(argc, argv);
    if (options == OPT_VERSION) {
        show_version();
        dos::legacy_end_run(0);
    }
    // Asked for, or nothing to do: the usage is the answer. An option that is
    // not known gets the usage too, but the run did nothing that was asked.
    if (options == 0 || options == OPT_HELP || options == OPT_UNKNOWN) {
        show_usage();
        dos::legacy_end_run(options == OPT_UNKNOWN ? 1 : 0);
    }
    // Under -U the files are seen through the C library's conversion to
    // CP932, opened once for the run, and the mark is a character of theirs.
    std::unique_ptr<dos::cp932_converter> utf8;
    if ((options & OPT_UTF8) != 0) {
        utf8 = dos::cp932_converter::open();
        if (utf8 == nullptr) {
            dos::report("-U: this system cannot convert UTF-8 to CP932 (iconv)");
            dos::legacy_end_run(1);
        }
        if (!take_utf8_mark(*utf8)) {
            show_usage();
            dos::legacy_end_run(1);
        }
        dos::set_messages_in_utf8(true);
    }
    unsigned char* first_area = new (std::nothrow) unsigned char[area_size];
    if (first_area == nullptr) {
        dos::std_out().put(no_memory);
        dos::legacy_end_run(255);
    }
    // Without the second area the log is read up to its 2201st line.
    unsigned char* second_area = new (std::nothrow) unsigned char[area_size];

    // The log is read before the list is touched in any way.
    read_log(first_area, second_area, log_name.c_str(), utf8.get());

    if ((options & OPT_OVERWRITE) == 0) {
        int closed =
            mark_list(dos::std_out(), first_area, list_name.c_str(), second_area, utf8.get());
        end_after_copy(closed, list_name); // which writes the copy out
    }

    // The list is opened once and its text read from that one descriptor;
    // the marked copy goes into a new file that then takes the list's place.
    overwrite list(list_name, utf8 != nullptr);
    dos::text_writer out(list.output(), output_buffer);
    if (utf8 != nullptr) {
        mark_list(out, first_area, list.text(), second_area, *utf8);
    } else {
        dos::text_reader in(list.source(), dos::cr_rule::keep_lone, list_block);
        mark_list(out, first_area, in, list_name.c_str(), second_area);
    }
    list.finish(out, (options & OPT_NOBACKUP) == 0);
    list.end();
}
