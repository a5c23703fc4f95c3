// A log or a list kept in UTF-8 (-U): the file checked whole before anything
// of it is used, then handed out a line at a time with its own bytes; and the
// quick look at a file read as Shift-JIS that tells a UTF-8 file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace dorvik {

// The bytes that a list line needs to be judged lie in its first 90 bytes as
// seen, at most 360 in UTF-8 (and a byte order mark); a longer line that
// does not fit the reader's buffer is handed out in parts.
inline constexpr std::size_t list_longest = 64 * 1024;
// The log's first 4401 lines as seen, which are all that is read of it, lie
// in its first 4401 * 90 bytes as seen, at most four times as many in UTF-8.
inline constexpr std::size_t log_longest = 2 * 1024 * 1024;

class utf8_text {
  public:
    // The file open as `fd`, read from its start with pread(2) (a pipe,
    // which cannot be read twice, is read once into memory), named `name`
    // in messages. A line of more than `longest` bytes is handed out as its
    // head (about `longest` bytes, ending between two characters) and its
    // rest.
    utf8_text(int fd, const char* name, std::size_t longest);
    // The same over bytes in memory (tests, fuzzing).
    utf8_text(std::span<const unsigned char> bytes, const char* name, std::size_t longest);

    // Reads the whole file, also past a Ctrl-Z, and checks that it is UTF-8.
    // Ends the run with status 1 when it is not ("NAME: line N is not
    // UTF-8") or cannot be read ("Can't read NAME" and the reason).
    void check();

    // A part of the text, which ends at its first Ctrl-Z. A line is given
    // whole, up to and including its LF (the last line perhaps without one),
    // or, when it is longer than the buffer, as a head and then as pieces of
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

    // The physical line, counted from 1, of the segment given last.
    std::uint64_t line_number() const { return lines_; }
    const char* name() const { return name_; }

  private:
    bool fill();
    std::size_t read_at(unsigned char* to, std::size_t room, std::uint64_t offset);
    void hold_in_memory();
    segment give(part kind, const unsigned char* end) {
        segment s{kind, {pos_, end}, at_start_};
        at_start_ = false;
        if (kind != part::rest)
            ++lines_;
        pos_ = end;
        return s;
    }

    struct page_free {
        void operator()(unsigned char* p) const;
    };

    int fd_ = -1;
    const char* name_;
    std::size_t longest_;
    bool in_memory_ = false;
    std::vector<unsigned char> memory_;    // the whole file, when in memory
    std::span<const unsigned char> given_; // bytes given to the memory constructor

    std::uint64_t size_ = 0;   // the bytes checked, which are all that is used
    std::uint64_t offset_ = 0; // of the next byte to read
    std::unique_ptr<unsigned char[], page_free> buffer_;
    std::size_t head_room_ = 0;
    const unsigned char* pos_ = nullptr;
    const unsigned char* end_ = nullptr;
    bool at_end_ = false;  // no more bytes to read: the end, or a Ctrl-Z
    bool in_rest_ = false; // the segments given are the rest of a long line
    bool at_start_ = true; // nothing has been given yet
    std::uint64_t lines_ = 0;
};

// "NAME: line N is not UTF-8" for the line that `in` gave last, when a line
// that was checked no longer converts (the file was written to meanwhile);
// ends the run with status 1.
[[noreturn]] void not_utf8(const utf8_text& in);

// Whether the file `fd` (read from its start with pread(2)) is UTF-8 and
// holds a character of more than one byte. The look ends at the first byte
// that UTF-8 does not allow, where Shift-JIS text almost always fails. Ends
// the run with "Can't read NAME" (status 1) when the file cannot be read.
bool looks_utf8(int fd, const char* name);

// "NAME: this file is UTF-8; give -U to read it as UTF-8" on standard error.
void hint_utf8(const char* name);

} // namespace dorvik
