#include "run.hpp"

#include "inputs.hpp"
#include "list_copy.hpp"
#include "log.hpp"
#include "mark.hpp"
#include "marker.hpp"
#include "name_list.hpp"
#include "options.hpp"
#include "overwrite.hpp"
#include "run_end.hpp"
#include "utf8_notice.hpp"
#include "utf8_view.hpp"

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace dorvik {

namespace {

constexpr std::string_view no_memory = "Fail malloc!!\n";
// A write to standard output failed.
constexpr std::string_view cannot_write_stdout = "Can't write stdout\n";

// The answer to a command line that asks for no marking; nothing for one
// that does.
std::optional<int> answer(dos::console& console, const command_line& line) {
    switch (line.what) {
    case action::run:
        return std::nullopt;
    case action::version:
        show_version(console);
        return 0;
    case action::help:
        show_help(console);
        return 0;
    case action::usage:
        show_usage(console);
        return 0;
    case action::unknown_option:
        // The run did nothing that was asked.
        show_usage(console);
        console.report("unknown option " + line.unknown);
        return 1;
    }
    return 1;
}

// The list marked to standard output; the list is only read.
int mark_to_standard_output(dos::console& console, const command_line& line, const marking& how) {
    dos::opened_file list = open_for_reading(console, input::list, line.list_name);
    console.out().set_buffer(output_buffer);
    copy_list(console, list.fd(), line.list_name, how, console.out(), copy_to::standard_output);
    if (!list.close())
        close_failed(console, line.list_name, errno);
    return 0;
}

// -O: the list replaced by its marked copy, read from the one descriptor
// that the replacement opened.
int mark_in_place(dos::console& console, const command_line& line, const marking& how) {
    overwrite list(console, line.list_name, !line.no_backup);
    list.create();
    dos::text_writer out(list.output(), output_buffer);
    copy_list(console, list.source(), line.list_name, how, out, copy_to::new_list);
    list.commit(out);
    list.close_source();
    return 0;
}

int run_stages(int argc, const char* const* argv, dos::console& console) {
    // A marked copy, a usage or a version that does not reach standard output
    // fails the run like any failed write of the marked list.
    console.set_output_failure(255, cannot_write_stdout);
    const command_line line = parse_args(argc, argv);
    if (std::optional<int> status = answer(console, line))
        return *status;
    console.set_quiet(line.quiet);
    for (const std::string& ignored : line.ignored)
        console.warn(ignored);

    // Under -U the files are seen through the C library's conversion to
    // CP932, opened once for the run, and the mark is a character of theirs;
    // so is a mark typed in a UTF-8 locale.
    std::unique_ptr<dos::cp932_converter> converter;
    if (mark_is_a_character(line, console.utf8_locale())) {
        converter = dos::cp932_converter::open();
        if (converter == nullptr)
            dos::no_cp932(console, line.utf8 ? "-U" : line.mark_arg);
    }
    std::optional<mark_style> mark = take_mark(line, console.utf8_locale(), converter.get());
    if (!mark) {
        show_usage(console);
        return 1;
    }
    if (!mark->ignored.empty())
        console.warn(mark->ignored);
    dos::cp932_converter* utf8 = line.utf8 ? converter.get() : nullptr;
    if (utf8 != nullptr)
        console.set_messages_in_utf8(true);

    // The log is read before the list is touched in any way.
    name_list names(line.all_log);
    read_log(console, line.log_name, {line.all_log, utf8}, names);

    const log_names lookup(names, line.whole_names);
    const marking how{lookup, *mark, utf8};
    if (line.overwrite)
        return mark_in_place(console, line, how);
    return mark_to_standard_output(console, line, how);
}

} // namespace

int run(int argc, const char* const* argv, dos::console& console) {
    int status = 0;
    try {
        status = run_stages(argc, argv, console);
    } catch (const dos::run_ended& end) {
        status = end.status;
    } catch (const std::bad_alloc&) {
        console.out().put(no_memory);
        status = 255;
    }
    return console.finish(status);
}

} // namespace dorvik
