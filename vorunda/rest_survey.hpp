// Counting and judging what the list leaves out as it is read: the text
// after the list's end and the bytes after a Ctrl-Z, none of it kept.
#pragma once

#include "list.hpp"

#include <cstddef>
#include <span>

namespace vorunda {

class rest_survey {
  public:
    // The list has ended, for the reason `why`: the text from here on is
    // left out. `line` is the physical line of its first byte; `mid_line`,
    // that the line began before it (its first 80 bytes were taken).
    void start(list_end why, std::size_t line, bool mid_line);

    // The next bytes of the text, CRs dropped, after start().
    void text(std::span<const unsigned char> bytes);

    // The text ended at a Ctrl-Z; the bytes after it (CRs dropped) follow
    // through tail(). `line` is the Ctrl-Z's line when the survey has not
    // started: the list took everything before it.
    void ctrl_z(std::size_t line);
    void tail(std::span<const unsigned char> bytes);

    // What was seen; `cut_short`: the reading stopped before the end of the
    // file.
    left_out_text result(bool cut_short) const;

  private:
    void scan(std::span<const unsigned char> bytes);

    bool started_ = false;
    list_end end_ = list_end::text_end;
    std::size_t start_line_ = 0;
    std::size_t text_newlines_ = 0;
    bool text_ends_line_ = true;
    bool text_blank_ = true;

    bool in_tail_ = false;
    std::size_t ctrl_z_line_ = 0;
    std::size_t tail_newlines_ = 0;
    bool tail_begun_ = false;
    bool tail_first_empty_ = false; // the Ctrl-Z's line ends right after it
    bool tail_ends_line_ = true;

    // The lines that hold more than white space, over the text left out and
    // the tail as one run (a Ctrl-Z ends no line): from lost_from_ on.
    bool counting_ = false;
    std::size_t lost_from_ = 0;
    std::size_t lost_ = 0;
    bool lost_first_ = false;
    bool line_is_first_ = true;  // the line in view is lost_from_
    bool line_nonwhite_ = false; // the line in view holds more than white space
    bool part_nonwhite_ = false; // so does the text left out, or the tail, in view
    std::size_t newlines_ = 0;   // in the bytes scanned last
    bool zero_bytes_ = false;
};

} // namespace vorunda
