// DOS text streams on POSIX file descriptors.
//
// The listings these tools read and write were kept on DOS, where a text-mode
// stream turns CR LF into a newline on input, stops at the first Ctrl-Z, and
// writes every newline as CR LF. This layer gives the tools that behaviour on
// Linux, byte for byte, over plain file descriptors or memory (for tests).
//
// The reader knows the line ends of the input and the writer those of the
// output; no other code makes or reads a CR LF.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace dos {

class utf8_check;

inline constexpr unsigned char ctrl_z = 0x1A;

// The reader's and the writer's buffers hold this many bytes more than they
// use, so that the bytes of a line can be copied from one to the other in
// whole pieces, the last going past the line's end: a line of up to this
// many bytes in a fixed number of them, which costs no guess of the branches.
inline constexpr std::size_t copy_slack = 64;

// How a reader treats carriage returns.
enum class cr_rule {
    drop_all,  // every CR byte is dropped wherever it stands
    keep_lone, // CR LF becomes a newline; a CR that no LF follows is kept
};

// A line that lies whole in a reader's buffer, as it stands in the file:
// `body` bytes of text, then its line end, a LF alone or CR LF.
struct file_line {
    unsigned char* bytes = nullptr; // null: no such line
    std::size_t body = 0;
    bool cr_lf = false;

    explicit operator bool() const { return bytes != nullptr; }
    // The bytes that the line takes in the file, its line end included.
    std::size_t size() const { return body + (cr_lf ? 2 : 1); }
};

// The LF bytes of a run of bytes, in order, found 64 bytes at a time with
// the compiler's vector operations: one pass over a block for all its lines
// instead of a search for each.
class lf_scan {
  public:
    lf_scan(unsigned char* begin, unsigned char* end)
        : begin_(begin), size_(static_cast<std::size_t>(end - begin)) {}
    // The next LF; null after the last.
    unsigned char* next() {
        while (bits_ == 0) {
            if (next_ >= size_)
                return nullptr;
            base_ = next_;
            bits_ = size_ - next_ >= 64 ? lf_bits(begin_ + next_) : last_bits();
            next_ += 64;
        }
        unsigned char* lf = begin_ + base_ + static_cast<std::size_t>(std::countr_zero(bits_));
        bits_ &= bits_ - 1;
        return lf;
    }

  private:
    // A bit for each of the 64 bytes at `p`, set where a LF stands.
    static std::uint64_t lf_bits(const unsigned char* p) {
        using bytes16 = unsigned char __attribute__((vector_size(16)));
        using words16 = std::uint64_t __attribute__((vector_size(16)));
        // Each byte of a word its own bit: OR-ing the word's bytes together
        // gathers them into the low byte.
        constexpr bytes16 bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        std::uint64_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            bytes16 v;
            std::memcpy(&v, p + 16 * k, 16);
            words16 w = reinterpret_cast<words16>((v == '\n') & bit);
            w |= w >> 32;
            w |= w >> 16;
            w |= w >> 8;
            bits |= ((w[0] & 0xFF) | (w[1] & 0xFF) << 8) << (16 * k);
        }
        return bits;
    }
    // The same for the last bytes, fewer than 64.
    std::uint64_t last_bits() const {
        unsigned char last[64] = {};
        std::memcpy(last, begin_ + next_, size_ - next_);
        return lf_bits(last);
    }

    unsigned char* begin_;
    std::size_t size_;
    std::size_t next_ = 0; // the offset of the next 64 bytes to look at
    std::size_t base_ = 0; // the offset of the bytes of bits_
    std::uint64_t bits_ = 0;
};

// The same LF bytes found with memchr(3), one call for each: on long lines,
// where the C library's wide vectors pass more bytes in a call than the scan
// above does in its own time.
class lf_search {
  public:
    lf_search(unsigned char* begin, unsigned char* end) : from_(begin), end_(end) {}
    // The next LF; null after the last.
    unsigned char* next() {
        auto* lf = static_cast<unsigned char*>(
            std::memchr(from_, '\n', static_cast<std::size_t>(end_ - from_)));
        if (lf != nullptr)
            from_ = lf + 1;
        return lf;
    }

  private:
    unsigned char* from_;
    unsigned char* end_;
};

class text_reader {
  public:
    // A reader of the file `fd`, read in blocks of `block` bytes, each to a
    // place in memory aligned to a page, which the kernel copies to fastest.
    static constexpr std::size_t default_block = 64 * 1024;
    text_reader(int fd, cr_rule rule, std::size_t block = default_block);
    // A reader of `bytes`: all of them at hand at once, or, with a `block`
    // size, handed out that many at a time as reads of a file would (tests).
    // Without `whole_lines`, next_whole_line() gives nothing, so that every
    // line is read by read_line().
    text_reader(std::span<const unsigned char> bytes, cr_rule rule, std::size_t block = 0,
                bool whole_lines = true);

    // Reads the next line: bytes up to and including a newline, at most `max`
    // of them, into `buf`, and stores a zero byte after them (so `buf` holds
    // max + 1 bytes; `max` below 4096). Returns the number of bytes stored.
    // Returns 0 at the end of the text and on a read error; failed() tells
    // the two apart.
    std::size_t read_line(unsigned char* buf, std::size_t max);

    // The lines that lie whole in the bytes read so far: the bytes at hand up
    // to and including the last LF among them, as the file holds them
    // (line_ending_at() tells the text and the line end of each, and how
    // read_line() cuts it). Empty when no LF is among them, when a zero byte
    // stands in the block read last, and for a reader of bytes given without
    // `whole_lines`. Never reads from the file: the bytes may be changed in
    // place until the reader reads again. take_lines() says how far they
    // were used. The copy_slack bytes after them may be read too (and hold
    // any values).
    std::span<unsigned char> lines_at_hand();
    // The bytes at hand before `end`, which lies within lines_at_hand(), have
    // been read.
    void take_lines(unsigned char* end) { pos_ = end; }

    // When the bytes read so far end within a line of at most `max` bytes of
    // text (or the reader has read nothing yet), reads the next block behind
    // them, so that the line lies whole in them, and returns true. Otherwise
    // false, and nothing is read. The lines that lines_at_hand() gave before
    // may be overwritten: they must have been handled first.
    bool next_block(std::size_t max);

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

    // Whether the text ended at a Ctrl-Z rather than at the end of the file:
    // known once read_line() has given 0 without a failure.
    bool ended_at_ctrl_z() const { return ctrl_z_ != nullptr; }
    // After the text ended at a Ctrl-Z: the next bytes of the file from that
    // Ctrl-Z on (the Ctrl-Z first), as they stand in it, up to `room` of them
    // into `to`; first those that the reader had read already, then from the
    // file (handed to the watch like every block read). Gives how many; 0 at
    // the end of the file, on a read error (failed()), and when the text did
    // not end at a Ctrl-Z.
    std::size_t read_past_text(unsigned char* to, std::size_t room);

    // Hands every block read from here on to `check` (null: none) as it
    // comes from the file, a Ctrl-Z and the bytes after it in the block
    // included, until the check has failed: a look at the bytes that costs
    // no read of its own.
    void watch(utf8_check* check) { watch_ = check; }

  private:
    // How the bytes at hand begin: a piece of `bytes` bytes whose text is
    // `body` bytes, then a newline when `newline`, as read_line() gives it.
    struct piece {
        std::size_t bytes = 0; // 0: more bytes are needed to tell
        std::size_t body = 0;
        bool newline = false;
    };
    piece next_piece(std::size_t max) const;
    bool fill();
    std::size_t read_more(unsigned char* to, std::size_t room);

    struct page_free {
        void operator()(unsigned char* p) const;
    };

    int fd_ = -1;
    cr_rule rule_;
    std::size_t block_;
    std::size_t head_ = 0; // room before the block for the bytes kept
    std::size_t size_ = 0; // of buffer_
    std::unique_ptr<unsigned char[], page_free> buffer_;
    std::span<const unsigned char> unread_; // of the bytes given, not yet at hand
    unsigned char* pos_ = nullptr;
    unsigned char* end_ = nullptr;
    bool at_end_ = false;   // end of file, or a Ctrl-Z was met
    bool has_zero_ = false; // the bytes at hand hold a zero byte
    bool whole_lines_ = true;
    int error_ = 0;
    utf8_check* watch_ = nullptr;
    // The Ctrl-Z that ended the text and the end of the bytes read with it.
    const unsigned char* ctrl_z_ = nullptr;
    const unsigned char* read_end_ = nullptr;
};

class text_writer {
  public:
    // A writer on `fd` holding up to `buffer_size` bytes before it writes
    // them out; 0 writes every put() through at once.
    text_writer(int fd, std::size_t buffer_size);
    // A writer that appends to `sink` instead of a file (tests, fuzzing).
    text_writer(std::string& sink, std::size_t buffer_size);
    ~text_writer();
    text_writer(const text_writer&) = delete;
    text_writer& operator=(const text_writer&) = delete;

    // Writes out what is buffered and continues with a buffer of `size`.
    void set_buffer(std::size_t size);

    // Writes text, each newline as CR LF.
    void put(const unsigned char* p, std::size_t n);
    void put(std::string_view s) {
        put(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    // Writes bytes of lines as a keep_lone reader found them, [p, end), as
    // they are: those of lines that end with CR LF, or the start of a line.
    // A run larger than the room left in the buffer goes out from where it
    // lies, in one write.
    void put_lines(const unsigned char* p, const unsigned char* end);
    // Writes a newline, as CR LF.
    void put_newline() {
        at_line_start_ = true;
        append_newline();
        if (write_through_)
            drain();
    }
    // Writes the bytes [p, lf) as put_lines() does, then a newline for the LF
    // alone at `lf`: the lines of a LF list go out one copy each. The bytes
    // lie in lines that a reader gave, whose copy_slack bytes after them may
    // be read.
    void put_widened(const unsigned char* p, const unsigned char* lf) {
        std::size_t n = static_cast<std::size_t>(lf - p);
        if (n + 2 < size_ - used_ && !write_through_) {
            unsigned char* to = buffer_.get() + used_;
            // Most lines are short: whole pieces do them faster than a call.
            if (n <= copy_slack)
                std::memcpy(to, p, copy_slack);
            else
                std::memcpy(to, p, n);
            to[n] = '\r';
            to[n + 1] = '\n';
            used_ += n + 2;
            at_line_start_ = true;
            return;
        }
        put_lines(p, lf);
        put_newline();
    }
    // Writes bytes as they are, a newline as the one byte it is: for text
    // whose line ends are its own (UTF-8 files keep theirs).
    void put_bytes(const unsigned char* p, std::size_t n);
    void put_bytes(std::string_view s) {
        put_bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }

    // Writes out the buffered bytes. Returns false if this or any earlier
    // write failed; after a failure nothing more is written.
    bool flush();

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    // Whether the bytes put so far end with a newline (or there are none).
    bool at_line_start() const { return at_line_start_; }
    // The file descriptor written to; -1 for a writer into a string.
    int fd() const { return sink_ != nullptr ? -1 : fd_; }

  private:
    void append(const unsigned char* p, std::size_t n);
    void append_newline();
    void write_out(const unsigned char* p, std::size_t n);
    void drain();

    int fd_ = -1;
    std::string* sink_ = nullptr;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t size_ = 0; // capacity of buffer_, at least 2
    std::size_t used_ = 0;
    bool write_through_ = false;
    bool at_line_start_ = true;
    int error_ = 0;
};

// Run for every line read, so defined here.

// The one rule of line ends. A line ends after its newline or after `max`
// bytes of text, whichever comes first; for a keep_lone reader a CR LF is the
// one newline byte of the text, and a CR that no LF follows a byte of it.
inline text_reader::piece text_reader::next_piece(std::size_t max) const {
    std::size_t avail = static_cast<std::size_t>(end_ - pos_);
    if (rule_ == cr_rule::keep_lone) {
        auto* nl = static_cast<const unsigned char*>(
            std::memchr(pos_, '\n', avail < max + 1 ? avail : max + 1));
        if (nl != nullptr) {
            std::size_t at = static_cast<std::size_t>(nl - pos_);
            std::size_t body = at > 0 && pos_[at - 1] == '\r' ? at - 1 : at;
            if (body < max)
                return {at + 1, body, true};
        }
        // No newline among the first `max` bytes of text: they are a piece,
        // unless the last of them is a CR whose LF may still come.
        if (avail > max || (avail == max && pos_[max - 1] != '\r'))
            return {max, max, false};
    } else {
        // No CR is left in the bytes at hand.
        auto* nl =
            static_cast<const unsigned char*>(std::memchr(pos_, '\n', avail < max ? avail : max));
        if (nl != nullptr) {
            std::size_t at = static_cast<std::size_t>(nl - pos_);
            return {at + 1, at, true};
        }
        if (avail >= max)
            return {max, max, false};
    }
    // The rest of the text, when nothing follows it.
    if (at_end_)
        return {avail, avail, false};
    return {};
}

// The line of a keep_lone reader's bytes that begins at `start` and ends at
// the LF `lf`: a CR right before the LF is, with it, the line's one newline.
// By the rule above, read_line(.., max) gives the line whole when its text has
// fewer than `max` bytes, and otherwise in pieces, the first of them its first
// `max` bytes.
inline file_line line_ending_at(unsigned char* start, const unsigned char* lf) {
    std::size_t at = static_cast<std::size_t>(lf - start);
    bool cr_lf = at > 0 && start[at - 1] == '\r';
    return {start, at - (cr_lf ? 1 : 0), cr_lf};
}

inline std::span<unsigned char> text_reader::lines_at_hand() {
    if (has_zero_ || !whole_lines_ || rule_ != cr_rule::keep_lone || pos_ == end_)
        return {};
    // The last line end is near the end: most lines are short.
    unsigned char* end = end_;
    while (end > pos_ && end[-1] != '\n')
        --end;
    return {pos_, end};
}

// The rules of a DOS text over the bytes of a file, for a reader that takes
// the blocks of a file itself (text_reader applies them to its own): the
// text ends at the first Ctrl-Z, and a drop_all reader drops every CR.

// The number of bytes of [p, p + n) before its first Ctrl-Z (n: none).
std::size_t text_before_ctrl_z(const unsigned char* p, std::size_t n);

// Whether `c`, after the first Ctrl-Z, is nothing that was left out: white
// space, CR, LF and further Ctrl-Z bytes (an editor's end marks).
inline bool blank_after_ctrl_z(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == ctrl_z;
}

// The start of the warning that more than white space follows the first
// Ctrl-Z: "the text ends at a Ctrl-Z byte in line L; the M lines after it
// are " ("at least M" when not all of them were read; "line ... is " for
// one), to which each tool adds what became of them.
std::string ctrl_z_warning(std::uint64_t line, std::uint64_t lines, bool at_least);

// Removes the CR bytes of [p, p + n) in place, and with `ctrl_z_too` the
// Ctrl-Z bytes as well (for a text that is read past its Ctrl-Z); gives the
// bytes left.
std::size_t drop_cr(unsigned char* p, std::size_t n, bool ctrl_z_too = false);

// Writes all of [p, p + n) to fd, retrying short writes and EINTR. Returns 0
// or the errno of the failure.
int write_all(int fd, const unsigned char* p, std::size_t n);

// One read(2) of up to `room` bytes from fd into `to`, retried after EINTR:
// the bytes read (0 at the end), or -1 with errno set.
ssize_t read_some(int fd, unsigned char* to, std::size_t room);

// Reads fd to its end, appending its bytes to `bytes`, retrying EINTR.
// Returns 0 or the errno of the failure.
int read_all(int fd, std::vector<unsigned char>& bytes);

} // namespace dos
