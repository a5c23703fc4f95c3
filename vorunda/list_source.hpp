// The bytes of the message list as its file gives them, a block at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace vorunda {

class list_source {
  public:
    static constexpr std::size_t default_block = 64 * 1024;

    // The file open as `fd`, read from where it stands, in blocks of `block`
    // bytes; it stays open.
    explicit list_source(int fd, std::size_t block = default_block);
    // The bytes `bytes` instead, handed out `block` bytes at a time as reads
    // of a file would (tests, fuzzing); they must outlast the source.
    list_source(std::span<const unsigned char> bytes, std::size_t block);

    // The next block, at most `at_most` bytes, in a buffer that the caller
    // may change in place until the next call. Empty at the end of the file,
    // and on a read error, which error() then holds (an errno value).
    std::span<unsigned char> next(std::size_t at_most = static_cast<std::size_t>(-1));
    int error() const { return error_; }

  private:
    int fd_ = -1;
    std::span<const unsigned char> unread_;
    std::size_t block_;
    std::unique_ptr<unsigned char[]> buffer_;
    int error_ = 0;
};

} // namespace vorunda
