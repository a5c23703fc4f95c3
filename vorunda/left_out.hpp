// What the tree leaves out of the list: the warnings of a run, and the
// refusal to let a tree replace its own list at the cost of a line.
#pragma once

#include "builder.hpp"
#include "console.hpp"
#include "list.hpp"

#include <cstddef>
#include <string_view>

namespace vorunda {

// After the tree was written: one warning for each way in which the tree
// leaves out text of the list `name`, none when it shows everything.
void report_left_out(dos::console& console, std::string_view name, const message_list& list,
                     const thread_tree& tree);

// The lines of the list that hold text which the tree does not show: lines
// after the list's end or after a Ctrl-Z, lines of messages that no row
// shows, lines whose text a zero byte cuts short.
struct lines_lost {
    std::size_t lines = 0;
    bool at_least = false;     // the rest of the file was not all read
    bool all_would_do = false; // -a would show every one of them
};
lines_lost lost_lines(const message_list& list, const thread_tree& tree, bool all);

// The tree would replace the list `name` itself: when it would leave a line
// out, the run ends with status 1 and a line that says so and what to do,
// and nothing is written.
void keep_whole_list(dos::console& console, std::string_view name, const message_list& list,
                     const thread_tree& tree, bool all);

} // namespace vorunda
