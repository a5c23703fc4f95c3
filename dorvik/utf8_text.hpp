// A log or a list kept in UTF-8 (-U), handed out a line at a time with its
// own bytes, once it is known to be UTF-8: the list checked whole before
// anything of it is used, the log checked as it is read (nothing is written
// before the log has been read to its end).
#pragma once

#include "console.hpp"
#include "ctrl_z.hpp"
#include "utf8_view.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dos {
class text_writer;
}

namespace dorvik {

// The bytes that a list line needs to be judged lie in its first 90 bytes as
// seen, at most 360 in UTF-8 (and a byte order mark); a longer line that
// does not fit the reader's buffer is handed out in parts.
inline constexpr std::size_t list_longest = 64 * 1024;
// The log's first 4401 lines as seen, which are all that is read of it
// without -a, lie in its first 4401 * 90 bytes as seen, at most four times as
// many in UTF-8.
inline constexpr std::size_t log_longest = 2 * 1024 * 1024;

class utf8_text {
  public:
    // How the text is read and checked.
    enum class reading {
        check_first,   // the list marked to standard output: checked whole
                       // (check()), then read again from its start with
                       // pread(2); a pipe, which cannot be read twice, is
                       // read once into memory
        check_as_read, // the log: read once, each block checked before its
                       // lines are handed out; finish() checks the rest
        check_once,    // the list marked into a new list (-O), which counts
                       // only once the whole list has been checked: read once
                       // with pread(2), each block checked before its lines
                       // are handed out, copy_past_text() checking the rest;
                       // the line of a byte that is not UTF-8 is counted in
                       // a second read. A pipe is read as with check_first.
    };
    // What a Ctrl-Z is.
    enum class ctrl_z { ends_text, dropped };

    // The file open as `fd`, named `name` in messages, which go to `console`.
    // A line of more than `longest` bytes is handed out as its head (about
    // `longest` bytes) and its rest, in parts, each of them ending between
    // two characters.
    utf8_text(dos::console& console, int fd, std::string name, std::size_t longest,
              reading how = reading::check_first, ctrl_z z = ctrl_z::ends_text);
    // The same over bytes in memory (tests, fuzzing).
    utf8_text(dos::console& console, std::span<const unsigned char> bytes, std::string name,
              std::size_t longest, reading how = reading::check_first,
              ctrl_z z = ctrl_z::ends_text);

    // Before the first segment. With check_first, reads the whole file, also
    // past a Ctrl-Z, and checks that it is UTF-8. Ends the run with status 1
    // when it is not ("NAME: line N is not UTF-8") or cannot be read ("Can't
    // read NAME" and the reason).
    void check();
    // With check_as_read, once the segments used have been taken: reads and
    // checks what is left of the file (past the lines used, at most
    // ctrl_z_look bytes of it), and ends the run as check() does when a byte
    // read is not UTF-8.
    void finish();

    // A part of the text, which ends at its first Ctrl-Z (or, with dropped,
    // goes on past every Ctrl-Z, which is not handed out). A line is given
    // whole, up to and including its LF (the last line perhaps without one),
    // or, when it is longer than the buffer, as a head and then as parts of
    // its rest, the last of them holding its LF.
    enum class part { end, line, head, rest };
    struct segment {
        part kind = part::end;
        std::span<const unsigned char> bytes;
        bool file_start = false; // the segment begins at the file's first byte
        explicit operator bool() const { return kind != part::end; }
    };

    // The next line, when it lies whole, with its LF, in the bytes read so
    // far; otherwise nothing, and nothing is read. The lines it gives lie one
    // after the other and stay in place until next() is called.
    segment line_at_hand() {
        if (in_rest_ || pos_ == end_)
            return {};
        std::size_t avail = static_cast<std::size_t>(end_ - pos_);
        const void* lf = std::memchr(pos_, '\n', avail < longest_ ? avail : longest_);
        if (lf == nullptr)
            return {};
        return give(part::line, static_cast<const unsigned char*>(lf) + 1);
    }
    // The next segment, reading what it needs; part::end at the end of the
    // text. Segments given before may be overwritten.
    segment next();

    // "NAME: line N is not UTF-8" for the physical line of the segment given
    // last, when a line that was checked no longer converts (the file was
    // written to meanwhile); ends the run with status 1.
    [[noreturn]] void line_not_utf8() const { not_utf8(lines_); }
    const std::string& name() const { return name_; }

    // Once next() has given part::end: whether the text ended at a Ctrl-Z,
    // the line of that Ctrl-Z, and what follows it (with check_as_read, fed
    // as finish() reads it).
    bool ended_at_ctrl_z() const { return ctrl_z_seen_; }
    std::uint64_t ctrl_z_line() const { return ended_lines_ + 1; }
    const after_ctrl_z& after_text() const { return after_; }
    // Writes the bytes of the file from the Ctrl-Z on, as they are, to `out`.
    // With check_once, first reads and checks what of the text was not used,
    // and checks the bytes from the Ctrl-Z on as it reads them, to the end of
    // the file; ends the run as check() does when one is not UTF-8.
    void copy_past_text(dos::text_writer& out);

  private:
    bool fill();
    std::size_t read_at(unsigned char* to, std::size_t room, std::uint64_t offset);
    std::size_t read_on(unsigned char* to, std::size_t room);
    void hold_in_memory();
    void allocate();
    std::size_t look_at(const unsigned char* block, std::size_t n, std::uint64_t offset);
    void copy_rest_as_read(dos::text_writer& out);
    std::size_t read_next(unsigned char* to, std::size_t room);
    std::uint64_t line_at(std::uint64_t offset);
    [[noreturn]] void check_failed();
    std::size_t take_block(unsigned char* block, std::size_t n, std::size_t ctrl_z_at);
    [[noreturn]] void not_utf8(std::uint64_t line) const;
    segment give(part kind, const unsigned char* end) {
        segment s{kind, {pos_, end}, at_start_};
        at_start_ = false;
        if (kind != part::rest)
            ++lines_;
        if (end > pos_ && end[-1] == '\n')
            ++ended_lines_;
        pos_ = end;
        return s;
    }

    struct page_free {
        void operator()(unsigned char* p) const;
    };

    dos::console& console_;
    int fd_ = -1;
    std::string name_;
    std::size_t longest_;
    bool one_pass_;
    bool positioned_; // check_once: read with pread(2) at offset_
    bool drop_ctrl_z_;
    bool in_memory_ = false;
    std::vector<unsigned char> memory_;    // the whole file, when in memory
    std::span<const unsigned char> given_; // bytes given to the memory constructor
    dos::utf8_check check_;                // check_as_read, check_once: of every byte read

    std::uint64_t size_ = 0;   // check_first: the bytes checked, which are all that is used
    std::uint64_t offset_ = 0; // of the next byte to read
    std::unique_ptr<unsigned char[], page_free> buffer_;
    std::size_t head_room_ = 0;
    const unsigned char* pos_ = nullptr;
    const unsigned char* end_ = nullptr;
    const unsigned char* read_end_ = nullptr; // check_as_read: of the block read last
    bool at_end_ = false;                     // no more bytes to read: the end, or a Ctrl-Z
    bool at_eof_ = false;                     // check_as_read: the file was read to its end
    bool in_rest_ = false;                    // the segments given are the rest of a long line
    bool at_start_ = true;                    // nothing has been given yet
    std::uint64_t lines_ = 0;
    std::uint64_t ended_lines_ = 0; // lines given whole with their LF

    bool ctrl_z_seen_ = false;
    std::uint64_t ctrl_z_offset_ = 0;
    after_ctrl_z after_;
};

} // namespace dorvik
