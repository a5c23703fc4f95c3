#include "writer.hpp"

#include "utf8_view.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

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
    bytes = up_to_zero(bytes.subspan(from));
    if (!bytes.empty() && bytes.back() == '\n')
        bytes = bytes.first(bytes.size() - 1);
    return bytes;
}

} // namespace

void write_tree(const thread_tree& tree, const message_list& list, dos::text_writer& out) {
    // Under -U the tree is UTF-8 with the list's own line ends; otherwise
    // Shift-JIS through the DOS text stream, every newline as CR LF.
    bool utf8 = list.utf8;
    const cell_glyphs& glyphs = utf8 ? utf8_cells : shift_jis_cells;
    // A UTF-8 tree ends its rows as the list's first line ended; a Shift-JIS
    // one ends them with a newline of the DOS text stream.
    std::string_view utf8_row_end = list.crlf ? "\r\n" : "\n";
    if (utf8 && list.bom)
        out.put_bytes(std::string_view(reinterpret_cast<const char*>(dos::utf8_bom), 3));

    // The cells of the prefix, one per level, carried over from row to row,
    // and the prefix drawn: a space and up to three bytes a cell, cell k
    // from cell_at[k] to cell_at[k + 1], the first `drawn` cells as the row
    // before left them. A row changes only the cell of its parent's column
    // and its own, and stands at most one level below the row before it:
    // only those two cells are drawn again, so that a deep thread costs no
    // more a row than a shallow one.
    std::size_t levels = 0;
    for (const tree_entry& row : tree.rows)
        levels = std::max<std::size_t>(levels, row.level + 1);
    std::vector<cell> cells(levels, cell::blank);
    std::vector<unsigned char> prefix(1 + 3 * levels);
    std::vector<std::size_t> cell_at(levels + 1);
    prefix[0] = 0x20;
    cell_at[0] = 1;
    std::size_t drawn = 0;
    for (const tree_entry& row : tree.rows) {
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
            std::memcpy(prefix.data() + cell_at[k], g.data(), g.size());
            cell_at[k + 1] = cell_at[k] + g.size();
        }
        drawn = d + 1;
        out.put_bytes(prefix.data(), cell_at[d + 1]);

        // Every row is a line of its own: a text without its newline (the
        // last line of a list without one, the first 80 bytes of a longer
        // line, a line cut by Ctrl-Z or a zero byte) gets one.
        std::span<const unsigned char> text = row_text(list.text_of(row.index));
        out.put_bytes(text.data(), text.size());
        if (utf8)
            out.put_bytes(utf8_row_end);
        else
            out.put("\n");
        if (out.failed())
            return;
    }
}

} // namespace vorunda
