#include "builder.hpp"

#include "tables.hpp"
#include "text_stream.hpp"

namespace vorunda {

namespace {

void store_row(std::size_t entry, std::uint16_t level) {
    tree_row[row_count] = {msg_link[entry].number, level, 0, static_cast<std::uint16_t>(entry)};
    ++row_count;
}

[[noreturn]] void table_full(const char* message) {
    dos::std_out().put(message);
    dos::end_run(1);
}

bool is_root(const msg_entry& m, std::uint16_t first_number) {
    // The first number is never 0, so a parent of 0 lies below it too.
    return m.parent < first_number;
}

} // namespace

std::size_t find_reply(std::uint16_t number, std::size_t start) {
    for (std::size_t j = start; j < max_lines; ++j) {
        if (msg_link[j].number == 0)
            return no_reply;
        if (msg_link[j].parent == number)
            return j;
    }
    return no_reply;
}

void add_replies(std::uint16_t number, std::size_t entry, std::uint16_t level) {
    // The nesting is carried on a stack of its own: a chain through the whole
    // list nests 2047 levels deep. Every frame searches from beyond the entry
    // of the frame below it, so there are never more frames than entries.
    struct frame {
        std::uint16_t number;     // whose replies are sought
        std::uint16_t level;      // the level they get
        std::size_t next;         // where the search for the next reply starts
        std::size_t newest_reply; // row of the reply stored most recently
        bool stored;              // whether this frame stored a reply yet
    };
    static frame stack[max_lines + 1];
    std::size_t depth = 0;
    stack[depth++] = {number, level, entry + 1, 0, false};
    while (depth > 0) {
        frame& f = stack[depth - 1];
        std::size_t k = find_reply(f.number, f.next);
        if (k == no_reply) {
            if (f.stored)
                tree_row[f.newest_reply].last = 1;
            --depth;
            continue;
        }
        if (row_count == max_lines)
            table_full("OVER");
        f.newest_reply = row_count;
        f.stored = true;
        f.next = k + 1;
        store_row(k, f.level);
        stack[depth++] = {msg_link[k].number, static_cast<std::uint16_t>(f.level + 1), k + 1, 0,
                          false};
    }
}

void build_tree() {
    std::uint16_t first_number = msg_link[0].number;
    for (std::size_t i = 0; i < max_lines && msg_link[i].number != 0; ++i) {
        if (!is_root(msg_link[i], first_number))
            continue;
        if (row_count == max_lines)
            table_full("over");
        store_row(i, 0);
        if (row_count == max_lines)
            table_full("over");
        add_replies(msg_link[i].number, i, 1);
    }
}

} // namespace vorunda
