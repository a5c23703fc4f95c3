// The program-wide tables of vorunda: filled by one stage each, read by the
// stages after it, kept until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorunda {

inline constexpr std::size_t max_lines = 2048;
// A line buffer: 80 bytes of text and a terminating zero byte.
inline constexpr std::size_t line_size = 81;
inline constexpr std::size_t line_text = line_size - 1;

struct msg_entry {
    std::uint16_t number; // message number; 0 marks the end of the list
    std::uint16_t parent; // number of the message answered; 0 for none
};

struct tree_entry {
    std::uint16_t number; // message number of the entry shown
    std::uint16_t level;  // 0 for a root, one more per generation of replies
    std::uint16_t last;   // 1 on the last reply placed under a row
    std::uint16_t index;  // the entry of msg_link and list_line shown
};

// Filled by read_list.
extern unsigned char* list_line[max_lines];
extern msg_entry msg_link[max_lines];

// Filled by build_tree.
extern tree_entry tree_row[max_lines];
extern std::uint16_t row_count;

// Frees the line buffers: every entry from 0 up to the first empty one.
void free_lines();

// Frees the line buffers and zeroes every table, for another run in the same
// process (tests and fuzzing).
void clear_tables();

} // namespace vorunda
