// The floor of any line loop over a list: reads the file in blocks of 256 KiB
// into a buffer aligned to a page, finds every line end in each block with
// memchr, and writes the block to standard output as it came. No line is
// looked at or changed, so whatever a tool does per line comes on top of this.
//
//   bench_floor FILE
//
// Exits 0 when the file held at least one newline, 1 when it held none, 2 on
// an error; the count keeps the search from being optimized away.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

constexpr std::size_t block = 256 * 1024;
constexpr std::size_t page = 4096;

bool write_all(const unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(1, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench_floor FILE\n", stderr);
        return 2;
    }
    int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 2;
    }
    auto* buffer = static_cast<unsigned char*>(::operator new(block, std::align_val_t(page)));
    std::size_t lines = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, block);
        if (n < 0) {
            std::perror(argv[1]);
            return 2;
        }
        if (n == 0)
            break;
        const unsigned char* p = buffer;
        const unsigned char* end = buffer + n;
        while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            p = static_cast<const unsigned char*>(nl) + 1;
            ++lines;
        }
        if (!write_all(buffer, static_cast<std::size_t>(n))) {
            std::perror("stdout");
            return 2;
        }
    }
    return lines > 0 ? 0 : 1;
}
