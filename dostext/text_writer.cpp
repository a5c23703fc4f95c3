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
    buffer_.reset(new unsigned char[size_ + copy_slack]);
}

// Hands [p, p + n) to the file or the sink, unless a write failed before.
void text_writer::write_out(const unsigned char* p, std::size_t n) {
    if (error_ != 0 || n == 0)
        return;
    if (sink_ != nullptr)
        sink_->append(reinterpret_cast<const char*>(p), n);
    else
        error_ = write_all(fd_, p, n);
}

void text_writer::drain() {
    write_out(buffer_.get(), used_);
    used_ = 0;
}

// Buffers the bytes [p, p + n) as they are, writing the buffer out each time
// it fills.
void text_writer::append(const unsigned char* p, std::size_t n) {
    while (n > 0 && error_ == 0) {
        std::size_t take = n < size_ - used_ ? n : size_ - used_;
        std::memcpy(buffer_.get() + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
        if (used_ == size_)
            drain();
    }
}

// Every newline of the output goes out here, as CR LF.
void text_writer::append_newline() {
    if (size_ - used_ < 2)
        drain();
    buffer_[used_++] = '\r';
    buffer_[used_++] = '\n';
    if (used_ == size_)
        drain();
}

void text_writer::put(const unsigned char* p, std::size_t n) {
    if (n > 0)
        at_line_start_ = p[n - 1] == '\n';
    const unsigned char* end = p + n;
    while (p < end && error_ == 0) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const unsigned char* stop = nl != nullptr ? static_cast<const unsigned char*>(nl) : end;
        append(p, static_cast<std::size_t>(stop - p));
        if (stop == end)
            break;
        append_newline();
        p = stop + 1;
    }
    if (write_through_)
        drain();
}

void text_writer::put_bytes(const unsigned char* p, std::size_t n) {
    if (n > 0)
        at_line_start_ = p[n - 1] == '\n';
    append(p, n);
    if (write_through_)
        drain();
}

void text_writer::put_lines(const unsigned char* p, const unsigned char* end) {
    std::size_t n = static_cast<std::size_t>(end - p);
    if (n == 0)
        return;
    at_line_start_ = p[n - 1] == '\n';
    if (n <= size_ - used_ && !write_through_) {
        append(p, n);
    } else {
        drain();
        write_out(p, n);
    }
}

bool text_writer::flush() {
    drain();
    return error_ == 0;
}

} // namespace dos
