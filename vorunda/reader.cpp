#include "reader.hpp"

#include "console.hpp"
#include "run_end.hpp"
#include "tables.hpp"

#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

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

void read_list(dos::text_reader& in, const char* name) {
    for (std::size_t i = 0; i < max_lines; ++i) {
        // The buffer is reserved before the read, also for the read that
        // finds the end of the list.
        list_line[i] = new (std::nothrow) unsigned char[line_size]();
        if (list_line[i] == nullptr) {
            dos::std_out().put("\nERR");
            dos::end_run(1);
        }
        std::size_t n = in.read_line(list_line[i], line_text);
        if (in.failed()) {
            dos::std_out().put("\nRead error ");
            dos::std_out().put(name);
            dos::end_run(1);
        }
        if (n == 0)
            return;
        msg_link[i].number = parse_number(list_line[i]);
        if (msg_link[i].number == 0)
            return;
        msg_link[i].parent = parent_of(list_line[i]);
    }
}

void read_list(const char* name) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        dos::std_out().put("\nNot find ");
        dos::std_out().put(name);
        dos::end_run(1);
    }
    dos::text_reader in(fd, dos::cr_rule::drop_all);
    read_list(in, name);
    (void)::close(fd); // the whole list was read
}

} // namespace vorunda
