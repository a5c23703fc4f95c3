#include "text_stream.hpp"

#include <cerrno>
#include <unistd.h>

namespace dos {

namespace {
constexpr std::size_t read_block = 64 * 1024;
}

text_reader::text_reader(int fd, cr_rule rule)
    : fd_(fd), rule_(rule), buffer_(new unsigned char[read_block]) {}

text_reader::text_reader(std::span<const unsigned char> bytes, cr_rule rule)
    : rule_(rule), pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

// Makes the next bytes of the file available at pos_. False at the end of the
// file and on a read error.
bool text_reader::fill() {
    if (at_end_ || error_ != 0 || fd_ < 0) {
        at_end_ = true;
        return false;
    }
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.get(), read_block);
        if (n > 0) {
            pos_ = buffer_.get();
            end_ = pos_ + n;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error_ = errno != 0 ? errno : EIO;
        at_end_ = true;
        return false;
    }
}

std::size_t text_reader::read_line(unsigned char* buf, std::size_t max) {
    std::size_t n = 0;
    while (n < max) {
        if (pos_ == end_ && !fill())
            break;
        unsigned char c = *pos_;
        if (c == ctrl_z) {
            // Nothing after the first Ctrl-Z belongs to the text.
            at_end_ = true;
            pos_ = end_;
            break;
        }
        ++pos_;
        if (c == '\r') {
            if (rule_ == cr_rule::drop_all)
                continue;
            // Keep the CR unless an LF follows it; CR LF is one newline.
            if ((pos_ != end_ || fill()) && *pos_ == '\n') {
                ++pos_;
                c = '\n';
            }
        }
        buf[n++] = c;
        if (c == '\n')
            break;
    }
    if (error_ != 0)
        n = 0;
    buf[n] = 0;
    return n;
}

} // namespace dos
