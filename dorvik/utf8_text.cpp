#include "utf8_text.hpp"

#include "inputs.hpp"
#include "text_stream.hpp"
#include "utf8_notice.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace dorvik {

namespace {

// The file is read in blocks of this size, to be checked and to be used.
constexpr std::size_t block_size = 256 * 1024;
constexpr std::size_t page = 4096;

bool is_continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Where the last character of [begin, end) begins when it is cut by `end`
// (its lead byte announces more bytes than stand before `end`); else `end`.
const unsigned char* before_cut_character(const unsigned char* begin, const unsigned char* end) {
    const unsigned char* q = end;
    for (int i = 0; i < 3 && q > begin && is_continuation(q[-1]); ++i)
        --q;
    if (q == begin)
        return end;
    unsigned char lead = q[-1];
    std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return static_cast<std::size_t>(end - (q - 1)) < size ? q - 1 : end;
}

// Removes the Ctrl-Z bytes of [p, p + n) in place; gives the bytes left.
std::size_t drop_ctrl_z(unsigned char* p, std::size_t n) {
    unsigned char* end = std::remove(p, p + n, dos::ctrl_z);
    return static_cast<std::size_t>(end - p);
}

} // namespace

void utf8_text::page_free::operator()(unsigned char* p) const {
    ::operator delete[](p, std::align_val_t(page));
}

utf8_text::utf8_text(dos::console& console, int fd, std::string name, std::size_t longest,
                     reading how, ctrl_z z)
    : console_(console), fd_(fd), name_(std::move(name)), longest_(longest),
      one_pass_(how != reading::check_first), positioned_(how == reading::check_once),
      drop_ctrl_z_(z == ctrl_z::dropped), check_(how == reading::check_as_read) {}

utf8_text::utf8_text(dos::console& console, std::span<const unsigned char> bytes, std::string name,
                     std::size_t longest, reading how, ctrl_z z)
    : console_(console), name_(std::move(name)), longest_(longest),
      one_pass_(how != reading::check_first), positioned_(how == reading::check_once),
      drop_ctrl_z_(z == ctrl_z::dropped), in_memory_(true), given_(bytes),
      check_(how == reading::check_as_read) {}

void utf8_text::not_utf8(std::uint64_t line) const {
    dos::not_utf8(console_, name_, line);
}

std::size_t utf8_text::read_at(unsigned char* to, std::size_t room, std::uint64_t offset) {
    for (;;) {
        ssize_t n = ::pread(fd_, to, room, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            read_failed(console_, name_, errno);
    }
}

std::size_t utf8_text::read_on(unsigned char* to, std::size_t room) {
    ssize_t n = dos::read_some(fd_, to, room);
    if (n < 0)
        read_failed(console_, name_, errno);
    return static_cast<std::size_t>(n);
}

// The next bytes of the file, read once: at offset_ or where the file is.
std::size_t utf8_text::read_next(unsigned char* to, std::size_t room) {
    return positioned_ ? read_at(to, room, offset_) : read_on(to, room);
}

// A pipe is read to its end once, with read(2), and kept.
void utf8_text::hold_in_memory() {
    in_memory_ = true;
    if (int error = dos::read_all(fd_, memory_))
        read_failed(console_, name_, error);
    given_ = memory_;
}

// The text is read to its place behind room for a line kept from the block
// before, page-aligned.
void utf8_text::allocate() {
    head_room_ = (longest_ + page - 1) / page * page;
    buffer_.reset(static_cast<unsigned char*>(
        ::operator new[](head_room_ + block_size, std::align_val_t(page))));
}

// Notes the first Ctrl-Z among the n bytes at `block`, which stand at
// `offset` in the file, and feeds what follows it to after_. Gives where in
// the block that Ctrl-Z stands, n when the block holds none that ends the
// text (none at all, one after the first, or Ctrl-Z bytes dropped).
std::size_t utf8_text::look_at(const unsigned char* block, std::size_t n, std::uint64_t offset) {
    if (drop_ctrl_z_ || n == 0)
        return n;
    if (ctrl_z_seen_) {
        after_.feed({block, n});
        return n;
    }
    std::size_t at = dos::text_before_ctrl_z(block, n);
    if (at < n) {
        ctrl_z_seen_ = true;
        ctrl_z_offset_ = offset + at;
        after_.feed({block + at + 1, n - at - 1});
    }
    return at;
}

// What of a block read is text: all of it but its Ctrl-Z bytes when they are
// dropped, else the bytes before the first Ctrl-Z, which ends the text and
// stands at `ctrl_z_at` (n: none).
std::size_t utf8_text::take_block(unsigned char* block, std::size_t n, std::size_t ctrl_z_at) {
    if (drop_ctrl_z_)
        return drop_ctrl_z(block, n);
    if (ctrl_z_at < n)
        at_end_ = true;
    return ctrl_z_at;
}

// The line, counted from 1, of the byte at `offset` of the text: one more
// than the line ends before it.
std::uint64_t utf8_text::line_at(std::uint64_t offset) {
    std::uint64_t lines = 1;
    if (in_memory_)
        return lines + static_cast<std::uint64_t>(
                           std::count(given_.begin(), given_.begin() + offset, '\n'));
    unsigned char* block = buffer_.get() + head_room_;
    for (std::uint64_t at = 0; at < offset;) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_size, offset - at));
        std::size_t n = read_at(block, want, at);
        if (n == 0)
            break;
        lines += static_cast<std::uint64_t>(std::count(block, block + n, '\n'));
        at += n;
    }
    return lines;
}

// The check of the bytes read failed.
void utf8_text::check_failed() {
    not_utf8(positioned_ ? line_at(check_.offset()) : check_.line());
}

void utf8_text::check() {
    if (one_pass_ && !in_memory_) {
        // A file that cannot be read again (a pipe) is checked first, held in
        // memory.
        unsigned char probe = 0;
        if (!positioned_ || ::pread(fd_, &probe, 0, 0) == 0 || errno != ESPIPE) {
            allocate();
            pos_ = end_ = buffer_.get() + head_room_;
            return;
        }
        one_pass_ = false;
    }
    // Without counting lines, which only a file that fails needs.
    dos::utf8_check quick(false);
    if (!in_memory_) {
        allocate();
        unsigned char* block = buffer_.get() + head_room_;
        for (;;) {
            ssize_t n = ::pread(fd_, block, block_size, static_cast<off_t>(size_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == ESPIPE && size_ == 0) {
                hold_in_memory();
                break;
            }
            if (n < 0)
                read_failed(console_, name_, errno);
            if (n == 0)
                break;
            auto got = static_cast<std::size_t>(n);
            look_at(block, got, size_);
            size_ += got;
            if (!quick.feed({block, got}))
                break;
        }
    }
    if (in_memory_) {
        (void)quick.feed(given_);
        look_at(given_.data(), given_.size(), 0);
        size_ = given_.size();
    }
    if (!quick.finish())
        not_utf8(line_at(quick.offset()));

    // From here on the text is used: up to its first Ctrl-Z (or without its
    // Ctrl-Z bytes), and no more of it than was checked.
    if (in_memory_) {
        if (drop_ctrl_z_) {
            std::vector<unsigned char> text(given_.begin(), given_.end());
            text.resize(drop_ctrl_z(text.data(), text.size()));
            memory_ = std::move(text);
            given_ = memory_;
        }
        pos_ = given_.data();
        end_ = pos_ + (ctrl_z_seen_ ? ctrl_z_offset_ : given_.size());
        at_end_ = true;
        at_eof_ = true;
    } else {
        pos_ = end_ = buffer_.get() + head_room_;
        at_end_ = size_ == 0;
    }
}

// Reads the next block behind the bytes at hand, which go just before it.
// False when no byte of text came.
bool utf8_text::fill() {
    if (at_end_)
        return false;
    std::size_t kept = static_cast<std::size_t>(end_ - pos_); // at most longest_
    unsigned char* block = buffer_.get() + head_room_;
    std::memmove(block - kept, pos_, kept);
    pos_ = block - kept;
    std::size_t n = 0;
    std::size_t ctrl_z_at = 0; // in the block, as take_block() wants it
    if (one_pass_) {
        n = read_next(block, block_size);
        if (n == 0) {
            at_end_ = at_eof_ = true;
            if (!check_.finish())
                check_failed();
        } else if (!check_.feed({block, n})) {
            check_failed();
        }
        ctrl_z_at = look_at(block, n, offset_);
        offset_ += n;
        read_end_ = block + n;
    } else {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size_ - offset_));
        n = read_at(block, want, offset_);
        offset_ += n;
        at_end_ = n == 0 || offset_ == size_;
        ctrl_z_at = drop_ctrl_z_ ? n : dos::text_before_ctrl_z(block, n);
    }
    end_ = block + take_block(block, n, ctrl_z_at);
    return end_ > block;
}

void utf8_text::finish() {
    if (!one_pass_ || at_eof_)
        return; // checked whole already
    unsigned char* block = buffer_.get() + head_room_;
    for (std::uint64_t drained = 0; drained < ctrl_z_look;) {
        std::size_t n = read_on(block, block_size);
        if (n == 0) {
            at_eof_ = true;
            if (!check_.finish())
                not_utf8(check_.line());
            return;
        }
        if (!check_.feed({block, n}))
            not_utf8(check_.line());
        if (ctrl_z_seen_)
            after_.feed({block, n});
        drained += n;
    }
}

utf8_text::segment utf8_text::next() {
    for (;;) {
        if (in_rest_) {
            if (pos_ == end_ && !fill()) {
                in_rest_ = false;
                return {};
            }
            const void* lf = std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_));
            if (lf != nullptr) {
                in_rest_ = false;
                return give(part::rest, static_cast<const unsigned char*>(lf) + 1);
            }
            // A part of the rest ends between two characters, so that it can
            // be seen on its own.
            const unsigned char* cut = at_end_ ? end_ : before_cut_character(pos_, end_);
            if (cut == pos_) {
                (void)fill();
                continue;
            }
            return give(part::rest, cut);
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

void utf8_text::copy_past_text(dos::text_writer& out) {
    if (positioned_ && one_pass_ && !in_memory_) {
        copy_rest_as_read(out);
        return;
    }
    if (!ctrl_z_seen_)
        return;
    if (in_memory_) {
        out.put_bytes(given_.data() + ctrl_z_offset_, given_.size() - ctrl_z_offset_);
        return;
    }
    unsigned char* block = buffer_.get() + head_room_;
    for (std::uint64_t at = ctrl_z_offset_; at < size_;) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size_ - at));
        std::size_t n = read_at(block, want, at);
        if (n == 0)
            break;
        out.put_bytes(block, n);
        at += n;
    }
}

// With check_as_read: the text that was not used (when the output failed)
// is read all the same, then the rest of the block read last and of the file
// from the Ctrl-Z on goes to `out`, every byte checked on the way.
void utf8_text::copy_rest_as_read(dos::text_writer& out) {
    while (!at_end_) {
        pos_ = end_;
        (void)fill();
    }
    if (!ctrl_z_seen_)
        return;
    out.put_bytes(end_, static_cast<std::size_t>(read_end_ - end_));
    unsigned char* block = buffer_.get() + head_room_;
    while (!at_eof_) {
        std::size_t n = read_next(block, block_size);
        if (n == 0) {
            at_eof_ = true;
            if (!check_.finish())
                check_failed();
            break;
        }
        if (!check_.feed({block, n}))
            check_failed();
        look_at(block, n, offset_);
        offset_ += n;
        out.put_bytes(block, n);
    }
}

} // namespace dorvik
