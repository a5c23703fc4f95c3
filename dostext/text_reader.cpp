#include "text_stream.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dos {

namespace {

constexpr std::size_t read_block = 64 * 1024;

// Nothing after the first Ctrl-Z belongs to the text: the end of the bytes at
// hand moves onto it. True when there was one.
bool cut_at_ctrl_z(const unsigned char* pos, const unsigned char*& end) {
    const void* z = std::memchr(pos, ctrl_z, static_cast<std::size_t>(end - pos));
    if (z == nullptr)
        return false;
    end = static_cast<const unsigned char*>(z);
    return true;
}

// Copies [from, from + n) to `to` without its CR bytes; gives the number of
// bytes copied. Writes no byte past them.
std::size_t copy_without_cr(unsigned char* to, const unsigned char* from, std::size_t n) {
    std::size_t copied = 0;
    while (n > 0) {
        const void* cr = std::memchr(from, '\r', n);
        std::size_t run =
            cr != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - from)
                          : n;
        std::memcpy(to + copied, from, run);
        copied += run;
        if (cr == nullptr)
            break;
        from += run + 1;
        n -= run + 1;
    }
    return copied;
}

} // namespace

text_reader::text_reader(int fd, cr_rule rule)
    : fd_(fd), rule_(rule), block_(read_block), buffer_(new unsigned char[block_]) {}

text_reader::text_reader(std::span<const unsigned char> bytes, cr_rule rule, std::size_t block)
    : rule_(rule), block_(block) {
    if (block_ != 0) {
        buffer_.reset(new unsigned char[block_]);
        unread_ = bytes;
    } else if (!bytes.empty()) {
        take(bytes.data(), bytes.size());
    }
}

// Makes [p, p + n) the bytes at hand; a Ctrl-Z among them ends the text.
void text_reader::take(const unsigned char* p, std::size_t n) {
    pos_ = p;
    end_ = p + n;
    at_end_ = cut_at_ctrl_z(pos_, end_);
    has_zero_ = std::memchr(pos_, 0, static_cast<std::size_t>(end_ - pos_)) != nullptr;
}

// Makes the next bytes of the text available at pos_. False at the end of the
// text and on a read error. A Ctrl-Z in the block read becomes the end of the
// text, so that the lines are cut from plain runs of bytes.
bool text_reader::fill() {
    if (at_end_ || error_ != 0 || (fd_ < 0 && unread_.empty())) {
        at_end_ = true;
        return false;
    }
    if (fd_ < 0) {
        std::size_t n = unread_.size() < block_ ? unread_.size() : block_;
        std::memcpy(buffer_.get(), unread_.data(), n);
        unread_ = unread_.subspan(n);
        take(buffer_.get(), n);
        return pos_ != end_;
    }
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.get(), block_);
        if (n > 0) {
            take(buffer_.get(), static_cast<std::size_t>(n));
            return pos_ != end_;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error_ = errno != 0 ? errno : EIO;
        at_end_ = true;
        return false;
    }
}

// Each pass copies the run up to the next newline, or as much of it as the
// buffer and the bytes at hand allow, in one piece.
std::size_t text_reader::read_line(unsigned char* buf, std::size_t max) {
    std::size_t n = 0;
    bool newline = false;
    while (n < max && !newline) {
        if (pos_ == end_ && !fill())
            break;
        std::size_t avail = static_cast<std::size_t>(end_ - pos_);
        std::size_t take = avail < max - n ? avail : max - n;
        const void* nl = std::memchr(pos_, '\n', take);
        if (nl != nullptr) {
            take = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - pos_) + 1;
            newline = true;
        }
        if (rule_ == cr_rule::drop_all) {
            n += copy_without_cr(buf + n, pos_, take);
        } else {
            std::memcpy(buf + n, pos_, take);
            n += take;
        }
        pos_ += take;
    }
    if (rule_ == cr_rule::keep_lone) {
        // CR LF is one newline. The CR is the byte before the newline in the
        // line, or the last byte that fitted, whose LF is still unread.
        if (newline && n >= 2 && buf[n - 2] == '\r') {
            buf[n - 2] = '\n';
            --n;
        } else if (!newline && n == max && n > 0 && buf[n - 1] == '\r' &&
                   (pos_ != end_ || fill()) && *pos_ == '\n') {
            ++pos_;
            buf[n - 1] = '\n';
        }
    }
    if (error_ != 0)
        n = 0;
    buf[n] = 0;
    return n;
}

std::span<const unsigned char> text_reader::next_whole_line(std::size_t max) {
    if ((pos_ == end_ && !fill()) || has_zero_)
        return {};
    // The text of a line of n bytes with its newline has n - 1 bytes when a
    // CR LF ends it, and n when a lone LF does; either way at most max + 1.
    std::size_t avail = static_cast<std::size_t>(end_ - pos_);
    const void* nl = std::memchr(pos_, '\n', avail < max + 1 ? avail : max + 1);
    if (nl == nullptr)
        return {};
    const unsigned char* line = pos_;
    std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - line) + 1;
    if (n == max + 1 && (n < 2 || line[n - 2] != '\r'))
        return {};
    pos_ += n;
    return {line, n};
}

} // namespace dos
