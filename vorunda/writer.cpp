#include "writer.hpp"

#include "console.hpp"
#include "replace_file.hpp"
#include "run_end.hpp"
#include "tables.hpp"

#include <cerrno>
#include <cstring>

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

// The tree file `name` could not be opened (or made beside it); `error` is
// the system's reason, where a system call gave one.
[[noreturn]] void open_failed(const char* name, int error) {
    dos::std_out().put("\nfile open error!");
    if (error != 0)
        dos::report_reason(name, error);
    dos::end_run(1);
}

[[noreturn]] void write_failed(const char* name, int error) {
    dos::std_out().put("\nfile write error!");
    if (error != 0)
        dos::report_reason(name, error);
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
        out.put(text, std::strlen(reinterpret_cast<const char*>(text)));
        if (out.failed())
            return;
    }
}

void write_tree(const char* name, const char* list) {
    // The tree is written beside the tree file and then takes its place, so
    // that a kill or a failure leaves the file that was there.
    dos::replacement tree(name);
    switch (tree.open_target(false)) {
    case dos::replace_fault::none:
        break;
    case dos::replace_fault::busy:
    case dos::replace_fault::failed:
        open_failed(name, tree.error());
    default: // a link of another user
        open_failed(name, 0);
    }
    if (tree.kind() == dos::target_kind::other) {
        // A terminal, a FIFO, a device: written in place, as always.
        if (tree.open_in_place() != dos::replace_fault::none)
            open_failed(name, tree.error());
    } else {
        // A tree file that may not be written is not replaced either: it
        // could not be opened for writing, as the tree file always had to be.
        if (tree.kind() == dos::target_kind::regular && !tree.may_write())
            open_failed(name, errno);
        if (tree.create_temp() != dos::replace_fault::none) {
            // Only a directory that refuses new files, with a tree file in it
            // that may be written, has the tree written in place; never the
            // list itself, nor after a full disk or a failing one, where the
            // old tree would be lost.
            int error = tree.error();
            bool refused = error == EACCES || error == EPERM;
            if (!refused || tree.kind() != dos::target_kind::regular || tree.is_target(list))
                open_failed(name, error);
            if (tree.open_in_place() != dos::replace_fault::none)
                open_failed(name, tree.error());
        }
    }
    dos::text_writer out(tree.temp_fd(), 64 * 1024);
    write_tree(out);
    if (!out.flush())
        write_failed(name, out.error());
    if (tree.commit() != dos::replace_fault::none)
        write_failed(name, tree.error());
}

} // namespace vorunda
