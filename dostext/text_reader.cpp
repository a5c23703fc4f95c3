#include "text_stream.hpp"

#include "utf8_view.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

// The bytes at hand are one run in the buffer: what an earlier read left
// over of a line, kept just before the block, then the block read behind it.
// Every rule of the text is applied to them in one place: a Ctrl-Z ends them
// and the text when they are read (fill), a drop_all reader drops their CRs
// there too, and next_piece() says where each line of them ends. A line
// therefore always lies whole in the bytes at hand before it is given out,
// however the reads cut the file.

namespace dos {

ssize_t read_some(int fd, unsigned char* to, std::size_t room) {
    for (;;) {
        ssize_t n = ::read(fd, to, room);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int read_all(int fd, std::vector<unsigned char>& bytes) {
    constexpr std::size_t block = 64 * 1024;
    for (;;) {
        std::size_t at = bytes.size();
        bytes.resize(at + block);
        ssize_t n = read_some(fd, bytes.data() + at, block);
        bytes.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0)
            return errno != 0 ? errno : EIO;
        if (n == 0)
            return 0;
    }
}

std::size_t text_before_ctrl_z(const unsigned char* p, std::size_t n) {
    const void* z = std::memchr(p, ctrl_z, n);
    return z != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(z) - p) : n;
}

std::string ctrl_z_warning(std::uint64_t line, std::uint64_t lines, bool at_least) {
    return "the text ends at a Ctrl-Z byte in line " + std::to_string(line) + "; " +
           (at_least ? "at least " : "the ") + std::to_string(lines) +
           (lines == 1 ? " line after it is " : " lines after it are ");
}

std::size_t drop_cr(unsigned char* p, std::size_t n, bool ctrl_z_too) {
    if (ctrl_z_too) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char c = p[i];
            p[kept] = c;
            kept += c != '\r' && c != ctrl_z;
        }
        return kept;
    }
    auto* cr = static_cast<unsigned char*>(std::memchr(p, '\r', n));
    if (cr == nullptr)
        return n;
    unsigned char* to = cr;
    const unsigned char* end = p + n;
    for (const unsigned char* from = cr + 1; from < end;) {
        const void* next = std::memchr(from, '\r', static_cast<std::size_t>(end - from));
        const unsigned char* stop = next != nullptr ? static_cast<const unsigned char*>(next) : end;
        std::size_t run = static_cast<std::size_t>(stop - from);
        std::memmove(to, from, run);
        to += run;
        from = stop + 1;
    }
    return static_cast<std::size_t>(to - p);
}

namespace {

constexpr std::size_t page = 4096;

std::size_t round_to_page(std::size_t n) {
    return (n + page - 1) / page * page;
}

} // namespace

void text_reader::page_free::operator()(unsigned char* p) const {
    ::operator delete[](p, std::align_val_t(page));
}

text_reader::text_reader(int fd, cr_rule rule, std::size_t block)
    : fd_(fd), rule_(rule), block_(round_to_page(block == 0 ? 1 : block)), head_(page),
      size_(head_ + block_), buffer_(static_cast<unsigned char*>(
                                 ::operator new[](size_ + copy_slack, std::align_val_t(page)))),
      pos_(buffer_.get() + head_), end_(pos_) {}

text_reader::text_reader(std::span<const unsigned char> bytes, cr_rule rule, std::size_t block,
                         bool whole_lines)
    : text_reader(-1, rule, block != 0 ? block : bytes.size()) {
    whole_lines_ = whole_lines;
    // Handed out `block` bytes at a time, exactly, however large the buffer.
    block_ = block != 0 ? block : std::max<std::size_t>(bytes.size(), 1);
    unread_ = bytes;
}

// Reads up to `room` bytes of the file, or of the bytes given, to `to`.
// Gives how many; 0 at the end and on an error, which error_ then holds.
std::size_t text_reader::read_more(unsigned char* to, std::size_t room) {
    if (fd_ < 0) {
        std::size_t n = std::min(unread_.size(), room);
        if (n == 0)
            return 0;
        std::memcpy(to, unread_.data(), n);
        unread_ = unread_.subspan(n);
        return n;
    }
    ssize_t n = read_some(fd_, to, room);
    if (n >= 0)
        return static_cast<std::size_t>(n);
    error_ = errno != 0 ? errno : EIO;
    return 0;
}

// Reads the next block behind the bytes at hand. False when no byte came: at
// the end of the text and on a read error.
bool text_reader::fill() {
    if (at_end_ || error_ != 0)
        return false;
    // The bytes kept go just before the block, which is then read to its
    // place; more than the room there (a read_line() of a long line) go to
    // the start of the buffer.
    std::size_t kept = static_cast<std::size_t>(end_ - pos_);
    unsigned char* block = buffer_.get() + head_;
    unsigned char* start = kept <= head_ ? block - kept : buffer_.get();
    std::memmove(start, pos_, kept);
    unsigned char* at = start + kept;
    std::size_t n =
        read_more(at, std::min(block_, size_ - static_cast<std::size_t>(at - buffer_.get())));
    pos_ = start;
    end_ = at;
    if (n == 0) {
        at_end_ = true;
        return false;
    }
    if (watch_ != nullptr && !watch_->failed())
        (void)watch_->feed({at, n});
    // Nothing from the first Ctrl-Z on belongs to the text.
    if (std::size_t text = text_before_ctrl_z(at, n); text < n) {
        // The bytes from the Ctrl-Z on stay where they are, behind the text,
        // for read_past_text(): nothing moves them, as nothing is read again.
        ctrl_z_ = at + text;
        read_end_ = at + n;
        n = text;
        at_end_ = true;
    }
    if (rule_ == cr_rule::drop_all)
        n = drop_cr(at, n);
    end_ = at + n;
    has_zero_ = std::memchr(pos_, 0, static_cast<std::size_t>(end_ - pos_)) != nullptr;
    return n > 0;
}

std::size_t text_reader::read_line(unsigned char* buf, std::size_t max) {
    buf[0] = 0;
    if (max == 0)
        return 0;
    piece p = next_piece(max);
    while (p.bytes == 0 && !at_end_ && error_ == 0) {
        fill();
        p = next_piece(max);
    }
    if (error_ != 0)
        return 0;
    std::memcpy(buf, pos_, p.body);
    std::size_t n = p.body;
    if (p.newline)
        buf[n++] = '\n';
    buf[n] = 0;
    pos_ += p.bytes;
    return n;
}

std::size_t text_reader::read_past_text(unsigned char* to, std::size_t room) {
    if (ctrl_z_ == nullptr || error_ != 0)
        return 0;
    if (ctrl_z_ < read_end_) {
        std::size_t n = std::min(room, static_cast<std::size_t>(read_end_ - ctrl_z_));
        std::memcpy(to, ctrl_z_, n);
        ctrl_z_ += n;
        return n;
    }
    std::size_t n = read_more(to, room);
    if (n > 0 && watch_ != nullptr && !watch_->failed())
        (void)watch_->feed({to, n});
    return n;
}

bool text_reader::next_block(std::size_t max) {
    return max != 0 && next_piece(max).bytes == 0 && fill();
}

} // namespace dos
