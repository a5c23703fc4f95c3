#include "log.hpp"

#include "console.hpp"
#include "key.hpp"
#include "run_end.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace dorvik {

namespace {

// The Japanese messages follow a file name; each is written in Shift-JIS, or
// in UTF-8 in a UTF-8 locale.
// " が見つかりません": the file is not found.
constexpr std::string_view not_found =
    " \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
constexpr std::string_view not_found_utf8 = " \xE3\x81\x8C\xE8\xA6\x8B\xE3\x81\xA4"
                                            "\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE"
                                            "\xE3\x81\x9B\xE3\x82\x93\n";
// " が大きいので読み切れません": the file is too large to be read to its end.
constexpr std::string_view too_large = " \x82\xAA\x91\xE5\x82\xAB\x82\xA2\x82\xCC\x82\xC5"
                                       "\x93\xC7\x82\xDD\x90\xD8\x82\xEA\x82\xDC\x82\xB9"
                                       "\x82\xF1\n";
constexpr std::string_view too_large_utf8 =
    " \xE3\x81\x8C\xE5\xA4\xA7\xE3\x81\x8D\xE3\x81\x84\xE3\x81\xAE\xE3\x81\xA7"
    "\xE8\xAA\xAD\xE3\x81\xBF\xE5\x88\x87\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x9B"
    "\xE3\x82\x93\n";
// Followed by a file name and a newline.
constexpr std::string_view cannot_read = "Can't read ";

// Copies `s` to `dst`, terminates it and gives the terminator's position.
unsigned char* append(unsigned char* dst, const unsigned char* s) {
    std::size_t n = std::strlen(reinterpret_cast<const char*>(s));
    std::memcpy(dst, s, n);
    dst[n] = 0;
    return dst + n;
}

// A Japanese message in the encoding of the user's locale: UTF-8 in a UTF-8
// locale, else the Shift-JIS of the DOS tool.
std::string_view japanese(std::string_view sjis, std::string_view utf8) {
    return dos::messages_in_utf8() ? utf8 : sjis;
}

} // namespace

void report_not_found(const char* name, int error) {
    dos::std_err().put(name + std::string(japanese(not_found, not_found_utf8)));
    dos::report_reason(name, error);
}

void read_failed(const char* name, int error) {
    dos::std_err().put(std::string(cannot_read) + name + "\n");
    dos::report_reason(name, error);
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
            read_failed(log_name, in.error());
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
        report_not_found(log_name, errno);
        dos::end_run(1);
    }
    dos::text_reader in(fd, dos::cr_rule::keep_lone);
    read_log(in, first, second, log_name);
    (void)::close(fd); // the whole log was read
}

} // namespace dorvik
