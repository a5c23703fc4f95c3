#include "builder.hpp"

#include "legacy.hpp"
#include "tables.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace vorunda {

namespace {

// Every entry that bears a number, ordered by parent number and, among the
// replies to one number, in list order: parent << 16 | entry. The first reply
// to a number from an entry on is then one binary search away, instead of a
// pass over the rest of the list. A search stops at the first end mark
// (number 0) from its start on: end_from[s] is where that lies for a search
// from entry s, max_lines when there is none.
std::uint32_t reply_key[max_lines];
std::size_t key_count;
std::uint16_t end_from[max_lines];

void sort_replies() {
    key_count = 0;
    std::size_t end = max_lines;
    for (std::size_t j = max_lines; j-- > 0;) {
        if (msg_link[j].number == 0)
            end = j;
        else
            reply_key[key_count++] =
                std::uint32_t{msg_link[j].parent} << 16 | static_cast<std::uint32_t>(j);
        end_from[j] = static_cast<std::uint16_t>(end);
    }
    std::sort(reply_key, reply_key + key_count);
}

// Held by every operation that searches the sorted order. The outermost one
// sorts msg_link as it is now, since a caller may have changed it since the
// last search; the nested ones, which msg_link cannot change under, reuse it.
int searches_running = 0;

class sorted_replies {
  public:
    sorted_replies() {
        if (searches_running++ == 0)
            sort_replies();
    }
    ~sorted_replies() { --searches_running; }
    sorted_replies(const sorted_replies&) = delete;
    sorted_replies& operator=(const sorted_replies&) = delete;
    sorted_replies(sorted_replies&&) = delete;
    sorted_replies& operator=(sorted_replies&&) = delete;
};

void store_row(std::size_t entry, std::uint16_t level) {
    tree_row[row_count] = {msg_link[entry].number, level, 0, static_cast<std::uint16_t>(entry)};
    ++row_count;
    shown[entry] = true;
}

// The list's name as given, for the message of a full table.
std::string_view list_name;

[[noreturn]] void table_full(const char* message) {
    console().put(message);
    dos::report(std::string(list_name) + ": its tree fills the table of " +
                std::to_string(max_lines) + " rows; no tree is written");
    dos::legacy_end_run(1);
}

bool is_root(const msg_entry& m, std::uint16_t first_number) {
    // The first number is never 0, so a parent of 0 lies below it too.
    return m.parent < first_number;
}

// One call of add_replies: the replies to `number`, placed at `level`, are
// sought from entry `next` on.
struct reply_search {
    std::uint16_t number;
    std::uint16_t level;
    std::size_t next;
    std::size_t newest_reply; // row of the reply stored most recently
    bool stored;              // whether a reply has been stored yet
};

// The nesting of add_replies, carried on a stack of its own: a chain through
// the whole list nests 2047 levels deep. Each search above the first is for
// the replies to an entry further down the list than that of the search below
// it, so there are never more than max_lines of them.
reply_search nesting[max_lines];

} // namespace

std::size_t find_reply(std::uint16_t number, std::size_t start) {
    sorted_replies sorted;
    if (start >= max_lines)
        return no_reply;
    std::uint32_t from = std::uint32_t{number} << 16 | static_cast<std::uint32_t>(start);
    const std::uint32_t* at = std::lower_bound(reply_key, reply_key + key_count, from);
    if (at == reply_key + key_count || *at >> 16 != number)
        return no_reply;
    std::size_t j = *at & 0xFFFFu;
    return j < end_from[start] ? j : no_reply;
}

void add_replies(std::uint16_t number, std::size_t entry, std::uint16_t level) {
    sorted_replies sorted;
    std::size_t depth = 0;
    nesting[depth++] = {number, level, entry + 1, 0, false};
    while (depth > 0) {
        reply_search& s = nesting[depth - 1];
        std::size_t k = find_reply(s.number, s.next);
        if (k == no_reply) {
            if (s.stored)
                tree_row[s.newest_reply].last = 1;
            --depth;
            continue;
        }
        if (row_count == max_lines)
            table_full("OVER");
        s.newest_reply = row_count;
        s.stored = true;
        s.next = k + 1;
        store_row(k, s.level);
        // The reply's own replies follow its row at once.
        nesting[depth++] = {msg_link[k].number, static_cast<std::uint16_t>(s.level + 1), k + 1, 0,
                            false};
    }
}

void build_tree(std::string_view list) {
    list_name = list;
    sorted_replies sorted;
    std::uint16_t first_number = msg_link[0].number;
    std::fill(std::begin(shown), std::end(shown), false);
    for (std::size_t i = 0; i < max_lines && msg_link[i].number != 0; ++i) {
        // With -a an entry that no row shows by now never will: its parent
        // is not placed before it. It then starts a thread of its own.
        if (!is_root(msg_link[i], first_number) && !(show_all && !shown[i]))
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
