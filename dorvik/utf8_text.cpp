#include "utf8_text.hpp"

#include "legacy.hpp"
#include "log.hpp"
#include "text_stream.hpp"
#include "utf8_view.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

namespace dorvik {

namespace {

// The file is read in blocks of this size, to be checked and to be used.
constexpr std::size_t block_size = 256 * 1024;
constexpr std::size_t page = 4096;

bool is_continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// pread(2) of up to `room` bytes at `offset`, retried after a signal: the
// bytes read, 0 at the end, -1 with errno on a failure.
ssize_t read_block(int fd, unsigned char* to, std::size_t room, std::uint64_t offset) {
    for (;;) {
        ssize_t n = ::pread(fd, to, room, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

[[noreturn]] void report_not_utf8(const char* name, std::uint64_t line) {
    dos::report(std::string(name) + ": line " + std::to_string(line) + " is not UTF-8");
    dos::legacy_end_run(1);
}

} // namespace

void utf8_text::page_free::operator()(unsigned char* p) const {
    ::operator delete[](p, std::align_val_t(page));
}

utf8_text::utf8_text(int fd, const char* name, std::size_t longest)
    : fd_(fd), name_(name), longest_(longest) {}

utf8_text::utf8_text(std::span<const unsigned char> bytes, const char* name, std::size_t longest)
    : name_(name), longest_(longest), in_memory_(true), given_(bytes) {}

std::size_t utf8_text::read_at(unsigned char* to, std::size_t room, std::uint64_t offset) {
    ssize_t n = read_block(fd_, to, room, offset);
    if (n < 0)
        read_failed(name_, errno);
    return static_cast<std::size_t>(n);
}

// A pipe is read to its end once, with read(2), and kept.
void utf8_text::hold_in_memory() {
    in_memory_ = true;
    if (int error = dos::read_all(fd_, memory_))
        read_failed(name_, error);
    given_ = memory_;
}

void utf8_text::check() {
    // Without counting lines, which only a file that fails needs.
    dos::utf8_check quick(false);
    if (!in_memory_) {
        // The text is read to its place behind room for a line kept from
        // the block before, page-aligned.
        head_room_ = (longest_ + page - 1) / page * page;
        buffer_.reset(static_cast<unsigned char*>(
            ::operator new[](head_room_ + block_size, std::align_val_t(page))));
        unsigned char* block = buffer_.get() + head_room_;
        for (;;) {
            ssize_t n = read_block(fd_, block, block_size, size_);
            if (n < 0 && errno == ESPIPE && size_ == 0) {
                hold_in_memory();
                break;
            }
            if (n < 0)
                read_failed(name_, errno);
            if (n == 0)
                break;
            size_ += static_cast<std::uint64_t>(n);
            if (!quick.feed({block, static_cast<std::size_t>(n)}))
                break;
        }
    }
    if (in_memory_) {
        (void)quick.feed(given_);
        size_ = given_.size();
    }
    if (!quick.finish()) {
        // The line of the first byte that is not UTF-8: one more than the
        // line ends before the sequence that it breaks.
        std::uint64_t lines = 1;
        if (in_memory_) {
            lines += static_cast<std::uint64_t>(
                std::count(given_.begin(), given_.begin() + quick.offset(), '\n'));
        } else {
            unsigned char* block = buffer_.get() + head_room_;
            for (std::uint64_t at = 0; at < quick.offset();) {
                std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(block_size, quick.offset() - at));
                std::size_t n = read_at(block, want, at);
                if (n == 0)
                    break;
                lines += static_cast<std::uint64_t>(std::count(block, block + n, '\n'));
                at += n;
            }
        }
        report_not_utf8(name_, lines);
    }

    // From here on the text is used: up to its first Ctrl-Z, and no more of
    // it than was checked.
    if (in_memory_) {
        pos_ = given_.data();
        end_ = pos_ + given_.size();
        if (!given_.empty()) {
            if (const void* z = std::memchr(pos_, dos::ctrl_z, given_.size()))
                end_ = static_cast<const unsigned char*>(z);
        }
        at_end_ = true;
    } else {
        pos_ = end_ = buffer_.get() + head_room_;
        at_end_ = size_ == 0;
    }
}

// Reads the next block behind the bytes at hand, which go just before it.
// False when no byte came.
bool utf8_text::fill() {
    if (at_end_)
        return false;
    std::size_t kept = static_cast<std::size_t>(end_ - pos_); // at most longest_
    unsigned char* block = buffer_.get() + head_room_;
    std::memmove(block - kept, pos_, kept);
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size_ - offset_));
    std::size_t n = read_at(block, want, offset_);
    offset_ += n;
    pos_ = block - kept;
    end_ = block + n;
    at_end_ = n == 0 || offset_ == size_;
    if (const void* z = std::memchr(block, dos::ctrl_z, n)) {
        end_ = static_cast<const unsigned char*>(z);
        at_end_ = true;
    }
    return end_ > block;
}

utf8_text::segment utf8_text::next() {
    for (;;) {
        if (in_rest_) {
            if (pos_ == end_ && !fill()) {
                in_rest_ = false;
                return {};
            }
            const void* lf = std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_));
            if (lf == nullptr)
                return give(part::rest, end_);
            in_rest_ = false;
            return give(part::rest, static_cast<const unsigned char*>(lf) + 1);
        }
        if (segment s = line_at_hand())
            return s;
        std::size_t avail = static_cast<std::size_t>(end_ - pos_);
        if (avail > longest_) {
            // A line longer than longest_ bytes, however much of it was read:
            // its head ends where a character begins.
            std::size_t cut = longest_;
            while (cut > 0 && is_continuation(pos_[cut]))
                --cut;
            in_rest_ = true;
            return give(part::head, pos_ + cut);
        }
        if (at_end_)
            return avail > 0 ? give(part::line, end_) : segment{};
        (void)fill();
    }
}

void not_utf8(const utf8_text& in) {
    report_not_utf8(in.name(), in.line_number());
}

bool looks_utf8(int fd, const char* name) {
    dos::utf8_check look(false);
    std::unique_ptr<unsigned char[]> block(new unsigned char[block_size]);
    for (std::uint64_t offset = 0;;) {
        ssize_t n = read_block(fd, block.get(), block_size, offset);
        if (n < 0)
            read_failed(name, errno);
        if (n == 0)
            break;
        if (!look.feed({block.get(), static_cast<std::size_t>(n)}))
            return false;
        offset += static_cast<std::uint64_t>(n);
    }
    return look.finish() && look.multibyte();
}

void hint_utf8(const char* name) {
    dos::report(std::string(name) + ": this file is UTF-8; give -U to read it as UTF-8");
}

} // namespace dorvik
