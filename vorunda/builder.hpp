// Ordering the messages into threads: the list's numbers in, the rows of the
// tree out.
#pragma once

#include "console.hpp"
#include "list.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorunda {

struct tree_entry {
    std::uint16_t number = 0; // message number of the entry shown
    std::uint16_t last = 0;   // 1 on the last reply placed under a row
    std::uint32_t level = 0;  // 0 for a root, one more per generation of replies
    std::uint32_t index = 0;  // the entry of the list that the row shows

    bool operator==(const tree_entry&) const = default;
};

// The rows in the order in which the tree file is written, and for every
// entry of the list whether a row shows it.
struct thread_tree {
    std::vector<tree_entry> rows;
    std::vector<bool> shown;
};

// No entry: find_reply never starts at entry 0, so 0 can mean none.
inline constexpr std::size_t no_reply = 0;

// The replies of a list, by the number that they answer, for the searches of
// the builder. A line without a number (-a) is nobody's reply.
class reply_index {
  public:
    explicit reply_index(std::span<const msg_entry> link);

    // The first entry from `start` on, in list order, whose parent is
    // `number`; no_reply when there is none.
    std::size_t find_reply(std::uint16_t number, std::size_t start) const;

  private:
    // Every reply, ordered by parent number and, among the replies to one
    // number, in list order: parent << 32 | entry. The first reply to a
    // number from an entry on is then one binary search away.
    std::vector<std::uint64_t> keys_;
};

// The rows of the tree of `link`: the roots in list order, each followed
// depth first by its replies. With `all` (-a), an entry that no row shows
// when the roots are sought reaches it becomes a root of its own, and a line
// without a number (number 0) is a root that takes no replies; the table then
// holds 16 rows for each entry, at least 2048. When the table is full the
// run ends with "over" or "OVER" on `messages` and a line on standard error
// that names the list, `name`.
thread_tree build_tree(std::span<const msg_entry> link, bool all, dos::console& console,
                       dos::text_writer& messages, std::string_view name);

// The rows that the tree of `entries` entries may have.
std::size_t table_size(std::size_t entries, bool all);

} // namespace vorunda
