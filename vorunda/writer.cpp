#include "writer.hpp"

#include "legacy.hpp"
#include "replace_file.hpp"
#include "tables.hpp"
#include "utf8_view.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

namespace vorunda {

namespace {

// What a cell of a prefix shows. Each row sets at most two cells and keeps
// the others as the rows before it left them: the column below its parent
// becomes a bar when the parent's own cell there was a bar or a branch, a
// blank otherwise. The cells are kept as kinds and drawn only when written,
// so that the characters below may be any, even alike.
enum class cell : unsigned char { blank, branch, corner, bar };

// How the cells are drawn: Shift-JIS box-drawing characters, or, for a list
// in UTF-8, the same characters in UTF-8. The blank cell is two spaces in
// either, a cell as wide as the characters where a terminal shows them wide.
struct cell_glyphs {
    std::string_view blank, branch, corner, bar;
};
constexpr cell_glyphs shift_jis_cells = {"\x20\x20",  // two spaces
                                         "\x84\xB0",  // ┣ U+2523
                                         "\x84\xAF",  // ┗ U+2517
                                         "\x84\xAB"}; // ┃ U+2503
constexpr cell_glyphs utf8_cells = {"\x20\x20",       // two spaces
                                    "\xE2\x94\xA3",   // ┣ U+2523
                                    "\xE2\x94\x97",   // ┗ U+2517
                                    "\xE2\x94\x83"};  // ┃ U+2503

std::string_view glyph(const cell_glyphs& g, cell c) {
    switch (c) {
    case cell::branch:
        return g.branch;
    case cell::corner:
        return g.corner;
    case cell::bar:
        return g.bar;
    case cell::blank:
        break;
    }
    return g.blank;
}

// The text that a row shows: the entry's bytes without the spaces at their
// start, up to a zero byte, without the line end (each row gets its own).
std::span<const unsigned char> row_text(std::span<const unsigned char> bytes) {
    std::size_t from = 0;
    while (from < bytes.size() && bytes[from] == 0x20)
        ++from;
    bytes = bytes.subspan(from);
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    if (zero != nullptr)
        bytes = bytes.first(
            static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes.data()));
    if (!bytes.empty() && bytes.back() == '\n')
        bytes = bytes.first(bytes.size() - 1);
    return bytes;
}

constexpr std::string_view open_error = "\nfile open error!";
constexpr std::string_view write_error = "\nfile write error!";

// The tree file `name` could not be opened (or made beside it) or written:
// `message`, then, where a system call gave one, the system's reason for
// `error`.
[[noreturn]] void failed(const char* name, std::string_view message, int error) {
    console().put(message);
    if (error != 0)
        dos::report_reason(name, error);
    dos::legacy_end_run(1);
}

// A step of the replacement of the tree file `name` failed: `message`, then
// the line that says why.
[[noreturn]] void step_failed(const dos::replacement& tree, const char* name,
                              std::string_view message) {
    console().put(message);
    tree.report_fault(name);
    dos::legacy_end_run(1);
}

} // namespace

void write_tree(dos::text_writer& out) {
    // Under -U the tree is UTF-8 with the list's own line ends; otherwise
    // Shift-JIS through the DOS text stream, every newline as CR LF.
    bool utf8 = utf8_list.converter != nullptr;
    const cell_glyphs& glyphs = utf8 ? utf8_cells : shift_jis_cells;
    // A UTF-8 tree ends its rows as the list's first line ended; a Shift-JIS
    // one ends them with a newline of the DOS text stream.
    std::string_view utf8_row_end = utf8_list.crlf ? "\r\n" : "\n";
    if (utf8 && utf8_list.bom)
        out.put_bytes(std::string_view(reinterpret_cast<const char*>(dos::utf8_bom), 3));

    // The cells of the prefix, one per level, carried over from row to row,
    // and the prefix drawn: a space and up to three bytes a cell, cell k
    // from cell_at[k] to cell_at[k + 1], the first `drawn` cells as the row
    // before left them. A row changes only the cell of its parent's column
    // and its own, and stands at most one level below the row before it:
    // only those two cells are drawn again, so that a deep thread costs no
    // more a row than a shallow one.
    static cell cells[max_lines];
    static unsigned char prefix[1 + 3 * max_lines];
    static std::size_t cell_at[max_lines + 1];
    std::fill(std::begin(cells), std::end(cells), cell::blank);
    prefix[0] = 0x20;
    cell_at[0] = 1;
    std::size_t drawn = 0;
    for (std::size_t r = 0; r < max_lines && tree_row[r].number != 0; ++r) {
        const tree_entry& row = tree_row[r];
        std::size_t d = row.level;
        std::size_t changed = d; // the first cell that this row changes
        if (d == 0) {
            cells[0] = cell::branch;
        } else {
            cell& above = cells[d - 1];
            above = above == cell::bar || above == cell::branch ? cell::bar : cell::blank;
            cells[d] = row.last == 1 ? cell::corner : cell::branch;
            changed = d - 1;
        }
        for (std::size_t k = std::min(changed, drawn); k <= d; ++k) {
            std::string_view g = glyph(glyphs, cells[k]);
            std::memcpy(prefix + cell_at[k], g.data(), g.size());
            cell_at[k + 1] = cell_at[k] + g.size();
        }
        drawn = d + 1;
        out.put_bytes(prefix, cell_at[d + 1]);

        // Every row is a line of its own: a text without its newline (the
        // last line of a list without one, the first 80 bytes of a longer
        // line, a line cut by Ctrl-Z or a zero byte) gets one.
        std::span<const unsigned char> text =
            utf8 ? utf8_list.line[row.index]
                 : std::span<const unsigned char>(list_line[row.index], line_buffer);
        text = row_text(text);
        out.put_bytes(text.data(), text.size());
        if (utf8)
            out.put_bytes(utf8_row_end);
        else
            out.put("\n");
        if (out.failed())
            return;
    }
}

void write_tree(const char* name, const char* list) {
    if (tree_to_stdout) {
        // "-": the tree goes to standard output, as it would to a FIFO. A
        // failed write ends the run; end_run() adds the reason. On a
        // terminal the banner ends its line first, so the tree starts one.
        if (dos::mid_line_on_terminal(dos::std_err()))
            dos::std_err().put("\n");
        write_tree(dos::std_out());
        if (!dos::std_out().flush())
            failed(name, write_error, 0);
        return;
    }
    // The tree is written beside the tree file and then takes its place, so
    // that a kill or a failure leaves the file that was there.
    dos::replacement tree(dos::legacy_console(), name);
    // The lock, a link of another user, a failed call.
    if (tree.open_target(false) != dos::replace_fault::none)
        step_failed(tree, name, open_error);
    if (tree.kind() == dos::target_kind::other) {
        // A terminal, a FIFO, a device: written in place, as always.
        if (tree.open_in_place() != dos::replace_fault::none)
            step_failed(tree, name, open_error);
    } else {
        // A tree file that may not be written is not replaced either: it
        // could not be opened for writing, as the tree file always had to be.
        if (tree.kind() == dos::target_kind::regular && !tree.may_write())
            failed(name, open_error, errno);
        if (tree.create_temp() != dos::replace_fault::none) {
            // Only a directory that refuses new files, with a tree file in it
            // that may be written, has the tree written in place; never the
            // list itself, nor after a full disk or a failing one, where the
            // old tree would be lost.
            int error = tree.error();
            bool refused = error == EACCES || error == EPERM;
            if (!refused || tree.kind() != dos::target_kind::regular || tree.is_target(list))
                step_failed(tree, name, open_error);
            if (tree.open_in_place() != dos::replace_fault::none)
                step_failed(tree, name, open_error);
        }
    }
    dos::text_writer out(tree.temp_fd(), 64 * 1024);
    write_tree(out);
    if (!out.flush())
        failed(name, write_error, out.error());
    if (tree.commit(false) != dos::replace_fault::none)
        step_failed(tree, name, write_error);
}

} // namespace vorunda
