#include "log.hpp"

#include "legacy.hpp"
#include "key.hpp"
#include "utf8_view.hpp"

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

void report_input_reason(input which, std::string_view name, int error) {
    // A name is missing when no argument was taken for it: a list's name is
    // the one that holds '#' or '$', the log's any other.
    if (!name.empty())
        dos::report_reason(name, error);
    else if (which == input::log)
        dos::report("no log named on the command line");
    else
        dos::report("no list named on the command line (a list's name holds # or $)");
}

void report_not_found(input which, const char* name, int error) {
    dos::std_err().put(name + std::string(japanese(not_found, not_found_utf8)));
    report_input_reason(which, name, error);
}

void read_failed(const char* name, int error) {
    dos::std_err().put(std::string(cannot_read) + name + "\n");
    dos::report_reason(name, error);
    dos::legacy_end_run(1);
}

namespace {

// Fills the areas of the name_list with the entries of the log's lines, in
// their order.
class name_list_writer {
  public:
    name_list_writer(unsigned char* first, unsigned char* second) : second_(second), pos_(first) {
        first[0] = ' ';
        first[1] = 0;
        if (second != nullptr)
            second[0] = 0;
    }

    // Adds the entry of the log line `line` (zero-terminated, the line
    // buffer). False when reading ends after it: after line 2201 when there
    // is no second area, after line 4401 when the log is too large.
    bool add(const unsigned char* line) {
        unsigned char key[key_size];
        const unsigned char* name = extract_name(key, line);
        if (name != nullptr)
            pos_ = append(pos_, name);
        pos_ = append(pos_, reinterpret_cast<const unsigned char*>(" "));
        ++count_;
        if (count_ == area_lines + 1) {
            if (second_ == nullptr)
                return false;
            pos_ = second_;
        }
        if (count_ > max_log_lines) {
            too_large_ = true;
            return false;
        }
        return true;
    }
    bool too_large() const { return too_large_; }

  private:
    unsigned char* second_;
    unsigned char* pos_;
    std::size_t count_ = 0;
    bool too_large_ = false;
};

void tell_too_large(const char* log_name) {
    dos::std_err().put(log_name + std::string(japanese(too_large, too_large_utf8)));
}

} // namespace

void read_log(dos::text_reader& in, unsigned char* first, unsigned char* second,
              const char* log_name) {
    name_list_writer names(first, second);
    unsigned char line[line_size];
    for (;;) {
        std::size_t n = in.read_line(line, line_text);
        if (in.failed())
            read_failed(log_name, in.error());
        if (n == 0)
            return;
        if (!names.add(line)) {
            if (names.too_large())
                tell_too_large(log_name);
            return;
        }
    }
}

void read_log(utf8_text& in, unsigned char* first, unsigned char* second,
              dos::cp932_converter& converter) {
    name_list_writer names(first, second);
    dos::line_view view(converter);
    // A piece of 89 bytes as seen, or 90 when a double-byte character begins
    // at its last byte, and a terminator.
    unsigned char line[line_size + 1];
    while (utf8_text::segment s = in.next()) {
        // The rest of a line too long for the buffer lies past the log's
        // first 4401 lines as seen (the head holds more).
        if (s.kind == utf8_text::part::rest)
            continue;
        if (!view.assign(s.bytes, s.file_start))
            not_utf8(in);
        for (dos::view_span piece = view.first_piece(line_text); piece.view_size != 0;
             piece = view.next_piece(piece, line_text)) {
            std::memcpy(line, view.view().data() + piece.view, piece.view_size);
            line[piece.view_size] = 0;
            if (!names.add(line)) {
                if (names.too_large())
                    tell_too_large(in.name());
                return;
            }
        }
    }
}

int open_input(input which, const char* name) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_not_found(which, name, errno);
        dos::legacy_end_run(1);
    }
    return fd;
}

void read_log(unsigned char* first, unsigned char* second, const char* log_name,
              dos::cp932_converter* utf8) {
    int fd = open_input(input::log, log_name);
    if (utf8 != nullptr) {
        utf8_text in(fd, log_name, log_longest);
        in.check();
        read_log(in, first, second, *utf8);
    } else {
        // A log in UTF-8 is read as Shift-JIS all the same, but the user is
        // told; the look costs nothing once the bytes are not UTF-8.
        dos::utf8_check look(false);
        dos::text_reader in(fd, dos::cr_rule::keep_lone);
        in.watch(&look);
        read_log(in, first, second, log_name);
        if (!look.failed() && look.multibyte())
            hint_utf8(log_name);
    }
    (void)::close(fd); // the whole log was read
}

} // namespace dorvik
