// The message list as read_list gives it to the builder and the writer: the
// entries taken, each with its message number, its parent and its text, and
// what the reader saw of the text that the list does not take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vorunda {

// White space, as the number rule skips it: a space, and TAB to CR.
inline bool is_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Whether `s` holds nothing but white space.
inline bool is_blank(std::span<const unsigned char> s) {
    for (unsigned char c : s) {
        if (!is_space(c))
            return false;
    }
    return true;
}

// The bytes of `s` before its first zero byte, which ends a text for the
// number rule, the colon search and the row that shows it.
inline std::span<const unsigned char> up_to_zero(std::span<const unsigned char> s) {
    const void* zero = std::memchr(s.data(), 0, s.size());
    return zero == nullptr ? s
                           : s.first(static_cast<std::size_t>(
                                 static_cast<const unsigned char*>(zero) - s.data()));
}

// The limits of the list: 2048 entries of at most 80 bytes of text each
// (without -a, which reads the whole list).
inline constexpr std::size_t max_lines = 2048;
inline constexpr std::size_t line_text = 80;

struct msg_entry {
    // The message number, never 0 for a message; 0 only for a line without a
    // number that -a draws as a row of its own.
    std::uint16_t number = 0;
    std::uint16_t parent = 0; // the number of the message answered; 0 for none

    bool operator==(const msg_entry&) const = default;
};

// Why the list ended before the text did.
enum class list_end {
    text_end,   // it did not: at the end of the text
    no_number,  // at a line without a message number
    long_line,  // at the rest of a line of 80 bytes or more
    table_full, // after 2048 messages
};

// What the reader saw of the text after the list, counted and judged as it
// was read and not kept. Lines are the physical lines of the file, counted
// from 1, every CR dropped.
struct left_out_text {
    list_end end = list_end::text_end;
    std::size_t end_line = 0; // the line where the text left out begins
    std::size_t lines = 0;    // lines from end_line to the end of the text
    bool blank = true;        // every byte of them is white space

    // The text ended at a Ctrl-Z byte, in line ctrl_z_line, with the rest of
    // the file after it: lines_after_ctrl_z lines (the rest of the Ctrl-Z's
    // own line counting only when it holds more than its line end).
    bool ctrl_z = false;
    std::size_t ctrl_z_line = 0;
    std::size_t lines_after_ctrl_z = 0;
    bool blank_after_ctrl_z = true; // white space, CR, LF and Ctrl-Z bytes only

    // Of everything left out, from line lost_from on (the list's end, else
    // the Ctrl-Z's line): the lines that hold more than white space, and
    // whether lost_from itself is one of them. 0 when nothing is left out.
    std::size_t lost_from = 0;
    std::size_t lost_lines = 0;
    bool lost_first = false;
    bool zero_bytes = false; // a zero byte in what is left out

    // More than 64 MiB followed the list's end: the counts are of what was
    // read.
    bool cut_short = false;

    bool operator==(const left_out_text&) const = default;
};

struct message_list {
    std::vector<msg_entry> link;
    std::vector<std::size_t> line;     // the physical line where each entry begins
    std::vector<std::size_t> text_end; // entry i's text ends at text_end[i] in `text`
    // The texts, one after the other: the bytes of each entry's line, or of
    // its piece of 80 bytes, as read (CRs dropped), its newline included when
    // it has one; under -U their UTF-8 bytes.
    std::vector<unsigned char> text;

    // Lines longer than 80 bytes whose rest was read as a message of its own.
    std::size_t split_lines = 0;
    std::size_t first_split = 0;
    left_out_text seen;

    // Under -U: the list began with a byte order mark, and its first line
    // ended with CR LF.
    bool utf8 = false;
    bool bom = false;
    bool crlf = false;

    std::size_t size() const { return link.size(); }
    std::span<const unsigned char> text_of(std::size_t i) const {
        std::size_t from = i == 0 ? 0 : text_end[i - 1];
        return std::span<const unsigned char>(text).subspan(from, text_end[i] - from);
    }

    bool operator==(const message_list&) const = default;
};

} // namespace vorunda
