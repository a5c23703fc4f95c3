/*
 * Copies the list block by block into one buffer, from a descriptor or from memory, each call of
 * next overwriting the last block.
 */
#include "list_source.hpp"

#include "text_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorunda {

// A block of 0 becomes 1; empty blocks would pass for the end.
list_source::list_source(int fd, std::size_t block)
    : fd_(fd), block_(std::max<std::size_t>(block, 1)),
      buffer_(std::make_unique<unsigned char[]>(block_)) {}

list_source::list_source(std::span<const unsigned char> bytes, std::size_t block)
    : unread_(bytes), block_(std::max<std::size_t>(block, 1)),
      buffer_(std::make_unique<unsigned char[]>(block_)) {}

std::span<unsigned char> list_source::next(std::size_t at_most) {
    std::size_t room = std::min(block_, at_most);
    // A failed read is final: later calls read nothing more.
    if (error_ != 0 || room == 0)
        return {};
    if (fd_ < 0) {
        std::size_t n = std::min(room, unread_.size());
        if (n > 0)
            std::memcpy(buffer_.get(), unread_.data(), n);
        unread_ = unread_.subspan(n);
        return {buffer_.get(), n};
    }
    ssize_t n = dos::read_some(fd_, buffer_.get(), room);
    if (n >= 0)
        return {buffer_.get(), static_cast<std::size_t>(n)};
    // With an errno of 0 the failure would look like the end of the file.
    error_ = errno != 0 ? errno : EIO;
    return {};
}

} // namespace vorunda
