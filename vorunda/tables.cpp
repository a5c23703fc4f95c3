/*
 * Holds the tables the stages share and returns them to their starting state, so one process can
 * run again.
 */
#include "tables.hpp"

#include "legacy.hpp"

#include <cstring>

namespace vorunda {

unsigned char* list_line[max_lines];
msg_entry msg_link[max_lines];
list_survey list_seen;
utf8_form utf8_list;
tree_entry tree_row[max_lines];
std::uint16_t row_count;
bool shown[max_lines];
bool show_all;
bool tree_to_stdout;

dos::text_writer& console() {
    // Chosen at each call, so tree_to_stdout must be set before the first message.
    return tree_to_stdout ? dos::std_err() : dos::std_out();
}

void free_lines() {
    // Buffers must come from new[] and fill the table without gaps, since one behind a null entry
    // is not reached.
    for (std::size_t i = 0; i < max_lines && list_line[i] != nullptr; ++i) {
        delete[] list_line[i];
        list_line[i] = nullptr;
    }
}

void clear_tables() {
    free_lines();
    std::memset(msg_link, 0, sizeof msg_link);
    std::memset(tree_row, 0, sizeof tree_row);
    row_count = 0;
    // Assigned, not zeroed, because left_out_blank starts out true.
    list_seen = {};
    std::memset(shown, 0, sizeof shown);
    show_all = false;
    tree_to_stdout = false;
    utf8_list = {};
}

} // namespace vorunda
