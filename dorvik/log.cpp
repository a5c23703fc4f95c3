#include "log.hpp"

#include "console.hpp"
#include "key.hpp"
#include "run_end.hpp"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace dorvik {

namespace {

// Copies `s` to `dst`, terminates it and gives the terminator's position.
unsigned char* append(unsigned char* dst, const unsigned char* s) {
    std::size_t n = std::strlen(reinterpret_cast<const char*>(s));
    std::memcpy(dst, s, n);
    dst[n] = 0;
    return dst + n;
}

// A Japanese message in the encoding that standard error shows: UTF-8 on a
// terminal that shows UTF-8, else the Shift-JIS of the DOS tool, so that
// files and pipes always get the same bytes.
std::string_view japanese(std::string_view sjis, std::string_view utf8) {
    return dos::std_err_shows_utf8() ? utf8 : sjis;
}

} // namespace

void report_not_found(const char* name) {
    dos::std_err().put(name + std::string(japanese(not_found, not_found_utf8)));
}

void read_failed(const char* name) {
    dos::std_err().put(std::string(cannot_read) + name + "\n");
    dos::end_run(1);
}

void read_log(dos::text_reader& in, unsigned char* first, unsigned char* second,
              const char* log_name) {
    first[0] = ' ';
    first[1] = 0;
    if (second != nullptr)
        second[0] = 0;
    unsigned char* pos = first;
    unsigned char line[line_size];
    unsigned char key[key_size];
    for (std::size_t count = 0;;) {
        std::size_t n = in.read_line(line, line_text);
        if (in.failed())
            read_failed(log_name);
        if (n == 0)
            return;
        const unsigned char* name = extract_name(key, line);
        if (name != nullptr)
            pos = append(pos, name);
        pos = append(pos, reinterpret_cast<const unsigned char*>(" "));
        ++count;
        if (count == area_lines + 1) {
            if (second == nullptr)
                return;
            pos = second;
        }
        if (count > max_log_lines) {
            dos::std_err().put(log_name + std::string(japanese(too_large, too_large_utf8)));
            return;
        }
    }
}

void read_log(unsigned char* first, unsigned char* second, const char* log_name) {
    int fd = ::open(log_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_not_found(log_name);
        dos::end_run(1);
    }
    dos::text_reader in(fd, dos::cr_rule::keep_lone);
    read_log(in, first, second, log_name);
    (void)::close(fd); // the whole log was read
}

} // namespace dorvik
