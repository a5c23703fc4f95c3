#include "builder.hpp"

#include "console.hpp"
#include "run_end.hpp"
#include "tables.hpp"

#include <algorithm>

namespace vorunda {

namespace {

// The entries of the list ordered by parent number and, among the replies to
// one number, in list order: parent << 16 | entry. The replies to a number
// from an entry on are then found by one binary search and read one after
// another, instead of by a pass over the rest of the list for each.
struct reply_order {
    std::uint32_t key[max_lines];
    std::size_t count = 0;

    void fill() {
        count = 0;
        for (std::size_t j = 0; j < max_lines && msg_link[j].number != 0; ++j)
            key[count++] = std::uint32_t{msg_link[j].parent} << 16 | static_cast<std::uint32_t>(j);
        std::sort(key, key + count);
    }
    // Where the replies to `number` from entry `start` on begin.
    std::size_t first(std::uint16_t number, std::size_t start) const {
        std::uint32_t from = std::uint32_t{number} << 16 | static_cast<std::uint32_t>(start);
        return static_cast<std::size_t>(std::lower_bound(key, key + count, from) - key);
    }
    // The entry at `at` when it answers `number`, else no_reply: the same
    // answer as find_reply, which stops at the end of the list.
    std::size_t reply_at(std::uint16_t number, std::size_t at) const {
        return at < count && key[at] >> 16 == number ? key[at] & 0xFFFFu : no_reply;
    }
};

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

namespace {

// add_replies, with the replies found through `replies`.
void place_replies(const reply_order& replies, std::uint16_t number, std::size_t entry,
                   std::uint16_t level) {
    // The nesting is carried on a stack of its own: a chain through the whole
    // list nests 2047 levels deep. Every frame searches from beyond the entry
    // of the frame below it, so there are never more frames than entries.
    struct frame {
        std::uint16_t number;     // whose replies are sought
        std::uint16_t level;      // the level they get
        std::size_t next;         // where in `replies` the next reply would be
        std::size_t newest_reply; // row of the reply stored most recently
        bool stored;              // whether this frame stored a reply yet
    };
    static frame stack[max_lines + 1];
    std::size_t depth = 0;
    stack[depth++] = {number, level, replies.first(number, entry + 1), 0, false};
    while (depth > 0) {
        frame& f = stack[depth - 1];
        std::size_t k = replies.reply_at(f.number, f.next);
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
        ++f.next;
        store_row(k, f.level);
        stack[depth++] = {msg_link[k].number, static_cast<std::uint16_t>(f.level + 1),
                          replies.first(msg_link[k].number, k + 1), 0, false};
    }
}

reply_order ordered_replies;

} // namespace

void add_replies(std::uint16_t number, std::size_t entry, std::uint16_t level) {
    ordered_replies.fill();
    place_replies(ordered_replies, number, entry, level);
}

void build_tree() {
    ordered_replies.fill();
    std::uint16_t first_number = msg_link[0].number;
    for (std::size_t i = 0; i < max_lines && msg_link[i].number != 0; ++i) {
        if (!is_root(msg_link[i], first_number))
            continue;
        if (row_count == max_lines)
            table_full("over");
        store_row(i, 0);
        if (row_count == max_lines)
            table_full("over");
        place_replies(ordered_replies, msg_link[i].number, i, 1);
    }
}

} // namespace vorunda
