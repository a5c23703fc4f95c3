#include "reader.hpp"

#include "legacy.hpp"
#include "tables.hpp"
#include "utf8_pieces.hpp"
#include "utf8_view.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace vorunda {

namespace {

bool is_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// The parent field is five bytes wide and starts four bytes after the colon:
// the colon itself and the three bytes behind it are skipped.
constexpr std::size_t field_offset = 4;
constexpr std::size_t field_width = 5;

std::uint16_t parent_of(const unsigned char* text) {
    const void* colon = std::strchr(reinterpret_cast<const char*>(text), ':');
    if (colon == nullptr)
        return 0; // no colon, no parent: the message is a root
    const unsigned char* p = static_cast<const unsigned char*>(colon);
    std::size_t after = std::strlen(reinterpret_cast<const char*>(p));
    if (after <= field_offset)
        return 0;
    unsigned char field[field_width + 1] = {};
    std::size_t n = after - field_offset < field_width ? after - field_offset : field_width;
    std::memcpy(field, p + field_offset, n);
    return parse_number(field);
}

[[noreturn]] void read_failed(const char* name, int error) {
    console().put("\nRead error ");
    console().put(name);
    dos::report_reason(name, error);
    dos::legacy_end_run(1);
}

// Counts the physical lines of the text that follows the list and whether
// bytes of it are more than white space, piece by piece as they are read.
class text_survey {
  public:
    // `at_line_start`: the text before ends with a newline (or is none).
    explicit text_survey(bool at_line_start) : ends_in_newline_(at_line_start) {}

    // Takes the piece [p, p + n) of the text; gives whether it holds a byte
    // that is not white space.
    bool take(const unsigned char* p, std::size_t n) {
        bool blank = true;
        for (std::size_t i = 0; i < n; ++i) {
            newlines_ += p[i] == '\n';
            blank = blank && is_space(p[i]);
        }
        if (n > 0)
            ends_in_newline_ = p[n - 1] == '\n';
        return !blank;
    }
    // The number of physical lines so far, from the one that the survey
    // started in: each newline ends one, and bytes after the last newline
    // make one more.
    std::size_t lines() const { return newlines_ + (ends_in_newline_ ? 0 : 1); }

  private:
    std::size_t newlines_ = 0;
    bool ends_in_newline_;
};

} // namespace

std::uint16_t parse_number(const unsigned char* s) {
    while (is_space(*s))
        ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    std::uint16_t value = 0; // unsigned arithmetic wraps modulo 65536
    for (; *s >= '0' && *s <= '9'; ++s)
        value = static_cast<std::uint16_t>(value * 10u + (*s - '0'));
    return negative ? static_cast<std::uint16_t>(0u - value) : value;
}

namespace {

// Reads the list from `in`, a reader of Shift-JIS text or of UTF-8 text seen
// as Shift-JIS; under -U, each entry also keeps the UTF-8 bytes of its line.
template <class Source> void take_list(Source& in, const char* name) {
    list_seen = {};
    // What the list leaves out, from the piece that ends it (or the first
    // piece not taken) to the end of the text; the pieces taken are not
    // looked at twice.
    std::optional<text_survey> survey;
    // The physical line of the next piece, and whether that piece continues
    // a line whose first 80 bytes were the piece before.
    std::size_t line = 1;
    bool continued = false;
    std::size_t last_split = 0; // the last line whose rest was read as a message
    std::size_t i = 0;
    for (; i < max_lines; ++i) {
        // The buffer is reserved before the read, also for the read that
        // finds the end of the list.
        list_line[i] = new (std::nothrow) unsigned char[line_buffer]();
        if (list_line[i] == nullptr) {
            console().put("\nERR");
            dos::legacy_end_run(1);
        }
        std::size_t n = in.read_line(list_line[i], line_text);
        if (in.failed())
            read_failed(name, in.error());
        if (n == 0)
            break;
        msg_link[i].number = parse_number(list_line[i]);
        if (msg_link[i].number == 0) {
            list_seen.end = continued ? list_end::long_line : list_end::no_number;
            list_seen.end_line = line;
            survey.emplace(!continued);
            list_seen.left_out_blank = !survey->take(list_line[i], n);
            break;
        }
        msg_link[i].parent = parent_of(list_line[i]);
        list_seen.entry_line[i] = static_cast<std::uint32_t>(line);
        if constexpr (std::is_same_v<Source, utf8_pieces>)
            utf8_list.line[i] = in.bytes();
        // A line of 161 bytes or more may have several such pieces; it
        // counts once.
        if (continued && line != last_split) {
            if (list_seen.split_lines++ == 0)
                list_seen.first_split = line;
            last_split = line;
        }
        continued = list_line[i][n - 1] != '\n';
        line += continued ? 0 : 1;
    }
    if (i == max_lines) {
        list_seen.end = list_end::table_full;
        list_seen.end_line = line;
        list_seen.left_out_blank = true;
        survey.emplace(!continued);
    }

    // The rest of the text is not part of the list, but whether it holds
    // more than white space tells a list that ends early from one that ends
    // where its text does.
    if (list_seen.end != list_end::text_end) {
        constexpr std::size_t rest_size = 2048;
        unsigned char rest[rest_size + 2];
        while (std::size_t n = in.read_line(rest, rest_size)) {
            if (survey->take(rest, n))
                list_seen.left_out_blank = false;
        }
        if (in.failed())
            read_failed(name, in.error());
        list_seen.left_out = survey->lines();
    }

    // A text that gives no message but holds more than white space is not a
    // message list (a tree, say, given first by mistake): an empty tree would
    // stand in for it.
    if (i == 0 && !list_seen.left_out_blank) {
        console().put("\nNo message in ");
        console().put(name);
        dos::legacy_end_run(1);
    }
}

// The whole of the file `fd`, or the end of the run with "Read error".
std::vector<unsigned char> read_all(int fd, const char* name) {
    std::vector<unsigned char> bytes;
    if (int error = dos::read_all(fd, bytes))
        read_failed(name, error);
    return bytes;
}

// Under -U: the text of the list, its UTF-8 bytes up to the first Ctrl-Z
// with every CR dropped, kept for the run, as the entries point into it.
std::vector<unsigned char> utf8_text;

} // namespace

void read_list(dos::text_reader& in, const char* name) {
    take_list(in, name);
}

void read_list_bytes(std::span<const unsigned char> bytes, const char* name) {
    if (utf8_list.converter == nullptr) {
        // A file read as Shift-JIS that is UTF-8 (Shift-JIS text almost
        // never is: its common lead bytes are UTF-8 continuation bytes) is
        // read as Shift-JIS all the same, but the user is told.
        dos::text_reader in(bytes, dos::cr_rule::drop_all);
        read_list(in, name);
        dos::utf8_check look(false);
        (void)look.feed(bytes);
        list_seen.looks_utf8 = look.finish() && look.multibyte();
        return;
    }
    // The whole file is UTF-8, also past what the list takes, or nothing is
    // read.
    dos::utf8_check check;
    (void)check.feed(bytes);
    if (!check.finish()) {
        dos::report(std::string(name) + ": line " + std::to_string(check.line()) + " is not UTF-8");
        dos::legacy_end_run(1);
    }
    utf8_list.bom = dos::bom_size(bytes) != 0;
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    utf8_list.crlf =
        lf != nullptr && lf != bytes.data() && static_cast<const unsigned char*>(lf)[-1] == '\r';
    utf8_text.clear();
    for (unsigned char c : bytes) {
        if (c == dos::ctrl_z)
            break;
        if (c != '\r')
            utf8_text.push_back(c);
    }
    utf8_pieces in(utf8_text, utf8_list.bom, *utf8_list.converter);
    take_list(in, name);
}

void read_list(const char* name) {
    // "-" is standard input, read as a file is and left open.
    bool from_stdin = std::strcmp(name, "-") == 0;
    int fd = from_stdin ? 0 : ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        console().put("\nNot find ");
        console().put(name);
        dos::report_reason(name, error);
        dos::legacy_end_run(1);
    }
    std::vector<unsigned char> bytes = read_all(fd, name);
    if (!from_stdin)
        (void)::close(fd); // the whole list was read
    read_list_bytes(bytes, name);
}

} // namespace vorunda
