#include "text_stream.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dos {

int write_all(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return errno != 0 ? errno : EIO;
        if (w == 0)
            return EIO;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

text_writer::text_writer(int fd, std::size_t buffer_size) : fd_(fd) {
    set_buffer(buffer_size);
}

text_writer::text_writer(std::string& sink, std::size_t buffer_size) : sink_(&sink) {
    set_buffer(buffer_size);
}

text_writer::~text_writer() = default;

void text_writer::set_buffer(std::size_t size) {
    drain();
    write_through_ = size == 0;
    // A writer that writes each put() through still gathers the put() into
    // one write where it fits. A CR LF pair always fits, so a newline is never
    // split between writes for want of room.
    constexpr std::size_t through_block = 1024;
    size_ = write_through_ ? through_block : size < 2 ? 2 : size;
    buffer_.reset(new unsigned char[size_]);
}

void text_writer::drain() {
    if (used_ == 0)
        return;
    if (error_ == 0) {
        if (sink_ != nullptr)
            sink_->append(reinterpret_cast<const char*>(buffer_.get()), used_);
        else
            error_ = write_all(fd_, buffer_.get(), used_);
    }
    used_ = 0;
}

void text_writer::put(const unsigned char* p, std::size_t n) {
    if (n > 0)
        at_line_start_ = p[n - 1] == '\n';
    const unsigned char* end = p + n;
    while (p < end) {
        if (error_ != 0)
            return;
        // Copy the run up to the next newline, as much as fits.
        std::size_t room = size_ - used_;
        std::size_t left = static_cast<std::size_t>(end - p);
        std::size_t take = left < room ? left : room;
        const void* nl = std::memchr(p, '\n', take);
        if (nl != nullptr)
            take = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - p);
        std::memcpy(buffer_.get() + used_, p, take);
        used_ += take;
        p += take;
        if (p < end && *p == '\n') {
            if (size_ - used_ < 2)
                drain();
            buffer_[used_++] = '\r';
            buffer_[used_++] = '\n';
            ++p;
        } else if (used_ == size_) {
            drain();
        }
    }
    if (write_through_)
        drain();
}

void text_writer::put_bytes(const unsigned char* p, std::size_t n) {
    if (n > 0)
        at_line_start_ = p[n - 1] == '\n';
    while (n > 0 && error_ == 0) {
        std::size_t take = n < size_ - used_ ? n : size_ - used_;
        std::memcpy(buffer_.get() + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
        if (used_ == size_)
            drain();
    }
    if (write_through_)
        drain();
}

bool text_writer::flush() {
    drain();
    return error_ == 0;
}

} // namespace dos
