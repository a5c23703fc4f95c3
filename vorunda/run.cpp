#include "run.hpp"

#include "builder.hpp"
#include "left_out.hpp"
#include "list_source.hpp"
#include "open_file.hpp"
#include "options.hpp"
#include "reader.hpp"
#include "run_end.hpp"
#include "tree_file.hpp"
#include "utf8_notice.hpp"
#include "utf8_view.hpp"
#include "version.hpp"
#include "writer.hpp"

#include <memory>
#include <new>

namespace vorunda {

namespace {

// The stages, once the command line names the two files: read the list,
// build the tree, write it, and say what it leaves out.
void make_tree(const command_line& cmd, dos::console& console, dos::text_writer& messages) {
    // Under -U the list is seen through the C library's conversion to CP932,
    // opened once for the run.
    std::unique_ptr<dos::cp932_converter> converter;
    if (cmd.utf8) {
        converter = dos::cp932_converter::open();
        if (converter == nullptr)
            dos::no_cp932(console);
        console.set_messages_in_utf8(true);
    }

    dos::opened_file list = dos::open_input(cmd.list);
    if (!list) {
        messages.put("\nNot find ");
        messages.put(cmd.list);
        list.report(console, cmd.list);
        dos::end_run(1);
    }
    // The list is read whole before the tree is written, so the tree may be
    // the list itself; then it is read through the tree's own descriptor.
    tree_file tree(console, messages, cmd.tree);
    int fd = list.given() ? -1 : tree.open_as_list(list.stat());
    list_source source(fd >= 0 ? fd : list.fd());
    const message_list lines =
        read_list(source, {cmd.all, converter.get()}, console, messages, cmd.list);
    (void)list.close(); // the whole list was read

    const thread_tree rows = build_tree(lines.link, cmd.all, console, messages, cmd.list);

    tree.open();
    if (tree.is_list(list.stat()))
        keep_whole_list(console, cmd.list, lines, rows, cmd.all);
    write_tree(rows, lines, tree.start(list.stat()));
    tree.finish();
    report_left_out(console, cmd.list, lines, rows);
}

} // namespace

int run(int argc, const char* const* argv, dos::console& console) {
    // Every message goes to standard output, so when that fails only the
    // status and the reason on standard error tell.
    console.set_output_failure(1, "");
    console.set_end_line_on_terminal(true);
    const command_line cmd = parse_args(argc, argv);
    console.set_quiet(cmd.quiet);
    dos::text_writer& messages =
        cmd.what == command_line::action::run ? messages_for(console, cmd.tree) : console.out();

    int status = 0;
    try {
        if (!cmd.quiet)
            messages.put("\nVORUNDA v0.7");
        switch (cmd.what) {
        case command_line::action::help:
            show_help(messages);
            break;
        case command_line::action::version:
            messages.put("\nvorunda ");
            messages.put(dos::project_version);
            messages.put("\n");
            break;
        case command_line::action::option_error:
            show_option_error(console, messages, cmd);
            status = 1;
            break;
        case command_line::action::run:
            make_tree(cmd, console, messages);
            break;
        }
    } catch (const dos::run_ended& end) {
        status = end.status;
    } catch (const std::bad_alloc&) {
        // Whatever the stages held is given back by now.
        try {
            messages.put("\nERR");
        } catch (const std::bad_alloc&) {
        }
        status = 1;
    }
    return console.finish(status);
}

} // namespace vorunda
