// DOS text streams on POSIX file descriptors.
//
// The listings these tools read and write were kept on DOS, where a text-mode
// stream turns CR LF into a newline on input, stops at the first Ctrl-Z, and
// writes every newline as CR LF. This layer gives the tools that behaviour on
// Linux, byte for byte, over plain file descriptors or memory (for tests).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dos {

inline constexpr unsigned char ctrl_z = 0x1A;

// How a reader treats carriage returns.
enum class cr_rule {
    drop_all,  // every CR byte is dropped wherever it stands
    keep_lone, // CR LF becomes a newline; a CR that no LF follows is kept
};

class text_reader {
  public:
    text_reader(int fd, cr_rule rule);
    // A reader of `bytes`: all of them at hand at once, or, with a `block`
    // size, handed out that many at a time as reads of a file would (tests).
    text_reader(std::span<const unsigned char> bytes, cr_rule rule, std::size_t block = 0);

    // Reads the next line: bytes up to and including a newline, at most `max`
    // of them, into `buf`, and stores a zero byte after them (so `buf` holds
    // max + 1 bytes). Returns the number of bytes stored. Returns 0 at the end
    // of the text and on a read error; failed() tells the two apart.
    std::size_t read_line(unsigned char* buf, std::size_t max);

    // The next line as it stands in the file, when that is simple: it lies
    // whole in the bytes read so far, ends with a newline, holds no zero byte
    // and its text (a CR LF counting as the one newline it stands for) has at
    // most `max` bytes. Its bytes, up to and including the newline, CR LF
    // unchanged; the line is then read. Otherwise empty, and nothing is read:
    // read_line() takes the line. For a keep_lone reader only, whose text is
    // its bytes but for the CR of a CR LF.
    std::span<const unsigned char> next_whole_line(std::size_t max);

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    bool fill();
    void take(const unsigned char* p, std::size_t n);

    int fd_ = -1;
    cr_rule rule_;
    std::size_t block_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::span<const unsigned char> unread_; // of the bytes given, not yet at hand
    const unsigned char* pos_ = nullptr;
    const unsigned char* end_ = nullptr;
    bool at_end_ = false;   // end of file, or a Ctrl-Z was met
    bool has_zero_ = false; // the bytes at hand hold a zero byte
    int error_ = 0;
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

    // Writes bytes, each newline as CR LF.
    void put(const unsigned char* p, std::size_t n);
    // Room for `n` bytes (at most the buffer's size) at the end of the
    // buffered output, for the caller to fill, its newlines as CR LF, and then
    // commit(): the bytes go out as they are.
    unsigned char* room(std::size_t n) {
        if (size_ - used_ < n)
            drain();
        return buffer_.get() + used_;
    }
    void commit(std::size_t n) {
        if (n > 0)
            at_line_start_ = buffer_[used_ + n - 1] == '\n';
        used_ += n;
        if (used_ == size_ || write_through_)
            drain();
    }
    void put(std::string_view s) {
        put(reinterpret_cast<const unsigned char*>(s.data()), s.size());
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

// Writes all of [p, p + n) to fd, retrying short writes and EINTR. Returns 0
// or the errno of the failure.
int write_all(int fd, const unsigned char* p, std::size_t n);

} // namespace dos
