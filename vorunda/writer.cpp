#include "writer.hpp"

#include "console.hpp"
#include "replace_file.hpp"
#include "run_end.hpp"
#include "tables.hpp"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorunda {

namespace {

// Shift-JIS box-drawing cells.
constexpr unsigned char branch[2] = {0x84, 0xB0}; // ┣
constexpr unsigned char corner[2] = {0x84, 0xAF}; // ┗
constexpr unsigned char bar[2] = {0x84, 0xAB};    // ┃
constexpr unsigned char blank[2] = {0x20, 0x20};  // two spaces

// Byte 0 and two bytes per level up to the deepest a chain of 2048 messages
// reaches, and the end byte.
constexpr std::size_t prefix_size = 1 + 2 * max_lines + 1;

void set_cell(unsigned char* cell, const unsigned char (&value)[2]) {
    cell[0] = value[0];
    cell[1] = value[1];
}

bool holds(const unsigned char* cell, const unsigned char (&value)[2]) {
    return cell[0] == value[0] && cell[1] == value[1];
}

[[noreturn]] void open_failed() {
    console().put("\nfile open error!");
    dos::end_run(1);
}

[[noreturn]] void write_failed() {
    console().put("\nfile write error!");
    dos::end_run(1);
}

} // namespace

void write_tree(dos::text_writer& out) {
    // The prefix carries over from row to row: each row changes at most the
    // cell of its parent's column and its own mark.
    static unsigned char prefix[prefix_size];
    std::memset(prefix, 0, sizeof prefix);
    for (std::size_t r = 0; r < max_lines && tree_row[r].number != 0; ++r) {
        const tree_entry& row = tree_row[r];
        std::size_t d = row.level;
        if (d == 0) {
            prefix[0] = 0x20;
            set_cell(prefix + 1, branch);
        } else {
            unsigned char* above = prefix + 2 * d - 1;
            if (holds(above, bar) || holds(above, branch))
                set_cell(above, bar);
            else
                set_cell(above, blank);
            set_cell(prefix + 2 * d + 1, row.last == 1 ? corner : branch);
        }
        prefix[2 * d + 3] = 0;
        out.put(prefix, 2 * d + 3);

        const unsigned char* text = list_line[row.index];
        while (*text == 0x20)
            ++text;
        std::size_t n = std::strlen(reinterpret_cast<const char*>(text));
        out.put(text, n);
        // Every row is a line of its own: a text without its newline (the
        // last line of a list without one, the first 80 bytes of a longer
        // line, a line cut by Ctrl-Z or a zero byte) gets one.
        if (n == 0 || text[n - 1] != '\n')
            out.put("\n");
        if (out.failed())
            return;
    }
}

void write_tree(const char* name) {
    if (tree_to_stdout) {
        // "-": the tree goes to standard output, as it would to a FIFO. A
        // failed write ends the run; end_run() adds the reason. On a
        // terminal the banner ends its line first, so the tree starts one.
        if (dos::mid_line_on_terminal(dos::std_err()))
            dos::std_err().put("\n");
        write_tree(dos::std_out());
        if (!dos::std_out().flush()) {
            console().put("\nfile write error!");
            dos::end_run(1);
        }
        return;
    }
    // The tree is written beside the tree file and then takes its place, so
    // that a kill or a failure leaves the file that was there. A tree file
    // that is not a regular file (a terminal, a FIFO), or one beside which no
    // new file can be made, is written in place.
    dos::replace_target target = dos::lock_target(name);
    // A tree file that may not be written is not replaced either: it could
    // not be opened for writing, as the tree file always had to be.
    if (target.kind == dos::target_kind::regular &&
        ::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0)
        open_failed();
    int fd = target.kind == dos::target_kind::other ? -1 : dos::create_temp(target);
    bool beside = fd >= 0;
    if (!beside)
        fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        open_failed();
    dos::text_writer out(fd, 64 * 1024);
    write_tree(out);
    bool written = out.flush();
    bool closed = beside ? written && dos::commit_temp(fd) : ::close(fd) == 0;
    if (!written || !closed)
        write_failed();
}

} // namespace vorunda
