// The program-wide tables of vorunda: filled by one stage each, read by the
// stages after it, kept until the process ends.
#pragma once

#include "text_stream.hpp"
#include "utf8_view.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorunda {

inline constexpr std::size_t max_lines = 2048;
// A line buffer: 80 bytes of text and a terminating zero byte. It is
// reserved one byte larger: under -U a double-byte character that starts at
// the 80th byte belongs whole to its line.
inline constexpr std::size_t line_size = 81;
inline constexpr std::size_t line_text = line_size - 1;
inline constexpr std::size_t line_buffer = line_size + 1;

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

// Why the list ended.
enum class list_end {
    text_end,   // at the end of the text
    no_number,  // at a line without a message number
    long_line,  // at the rest of a line of 80 bytes or more
    table_full, // after 2048 messages
};

// What read_list saw of the text beyond the entries it took, for the
// warnings of the run. Lines are the physical lines of the text (CRs dropped,
// up to the first Ctrl-Z), counted from 1.
struct list_survey {
    list_end end = list_end::text_end;
    std::size_t end_line = 0;   // the line where the text left out begins
    std::size_t left_out = 0;   // lines from end_line to the end of the text
    bool left_out_blank = true; // every byte left out is white space
    // Lines longer than 80 bytes whose rest was read as a message of its own.
    std::size_t split_lines = 0;
    std::size_t first_split = 0;
    // The line of each entry taken.
    std::uint32_t entry_line[max_lines] = {};
    // Read as Shift-JIS, the file is UTF-8 with a character of several bytes.
    bool looks_utf8 = false;
};

// Under -U the list is UTF-8, seen as Shift-JIS: what the tree needs of it.
struct utf8_form {
    dos::cp932_converter* converter = nullptr; // null: the list is Shift-JIS
    bool bom = false;                          // the list began with a byte order mark
    bool crlf = false;                         // its first line ended with CR LF, as every row will
    // The UTF-8 bytes of each entry's piece of its line, CRs dropped.
    std::span<const unsigned char> line[max_lines] = {};
};

// Filled by read_list.
extern unsigned char* list_line[max_lines];
extern msg_entry msg_link[max_lines];
extern list_survey list_seen;
extern utf8_form utf8_list;

// Filled by build_tree. shown[i] tells whether a row shows entry i.
extern tree_entry tree_row[max_lines];
extern std::uint16_t row_count;
extern bool shown[max_lines];

// Whether build_tree shows every entry (-a): an entry that no row shows when
// the roots are sought reaches it becomes a root of its own.
extern bool show_all;

// The stream of the banner and the messages: standard output, or standard
// error when the tree goes to standard output (a tree file named "-").
dos::text_writer& console();
extern bool tree_to_stdout;

// Frees the line buffers: every entry from 0 up to the first empty one.
void free_lines();

// Frees the line buffers and zeroes every table, for another run in the same
// process (tests and fuzzing).
void clear_tables();

} // namespace vorunda
