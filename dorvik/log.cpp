#include "log.hpp"

#include "ctrl_z.hpp"
#include "inputs.hpp"
#include "key.hpp"
#include "text_stream.hpp"
#include "utf8_notice.hpp"
#include "utf8_text.hpp"
#include "utf8_view.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace dorvik {

namespace {

// The log's bytes: a file open as `fd`, or bytes in memory.
struct log_bytes {
    int fd = -1;
    std::span<const unsigned char> memory;
};

// Reads of the log by -a, in blocks of this size.
constexpr std::size_t log_block = 64 * 1024;

// Adds the key in `key` (null: the line names no file) to `names`.
bool add_key(name_list& names, const unsigned char* key) {
    return names.add(key, key != nullptr ? std::strlen(reinterpret_cast<const char*>(key)) : 0);
}

// A log line's bytes handed to the name taker as the line's text: a CR right
// before the LF that ends the line is its line end, any other CR a byte of
// the line, and a Ctrl-Z is dropped.
class line_feeder {
  public:
    void feed(const unsigned char* p, const unsigned char* end) {
        while (p < end && !taker_.settled()) {
            const unsigned char* q = p;
            while (q < end && *q != '\r' && *q != dos::ctrl_z)
                ++q;
            if (q > p) {
                put_cr();
                taker_.feed(p, static_cast<std::size_t>(q - p));
                open_ = true;
            }
            if (q == end)
                break;
            if (*q == '\r') {
                put_cr(); // a CR after a CR is a byte of the line
                cr_ = true;
                open_ = true;
            }
            p = q + 1;
        }
    }
    // The line ends, at a LF (`at_lf`) or at the end of the file; gives its
    // key in `key`, or null.
    const unsigned char* end_line(unsigned char (&key)[key_size], bool at_lf) {
        if (!at_lf)
            put_cr(); // a CR that no LF follows is a byte of the line
        cr_ = false;
        open_ = false;
        return taker_.take(key);
    }
    // Whether bytes of a line were fed that no LF has ended yet.
    bool open() const { return open_; }

  private:
    void put_cr() {
        static constexpr unsigned char cr = '\r';
        if (cr_)
            taker_.feed(&cr, 1);
        cr_ = false;
    }

    name_taker taker_;
    bool cr_ = false;
    bool open_ = false;
};

// The log as the DOS tool read it: each piece of 89 bytes a line, to the
// first Ctrl-Z.
void read_pieces(dos::console& console, dos::text_reader& in, const std::string& name,
                 name_list& names) {
    // A log in UTF-8 is read as Shift-JIS all the same, but the user is
    // told; the look costs nothing once the bytes are not UTF-8.
    dos::utf8_check look(false);
    in.watch(&look);
    unsigned char line[line_size];
    unsigned char key[key_size];
    std::uint64_t lines = 0; // ended by a newline
    for (;;) {
        std::size_t n = in.read_line(line, line_text);
        if (in.failed())
            read_failed(console, name, in.error());
        if (n == 0)
            break;
        lines += line[n - 1] == '\n' ? 1 : 0;
        if (!add_key(names, extract_name(key, line))) {
            if (names.too_large())
                too_large(console, name);
            tell_utf8(console, name, dos::judge_as_shift_jis(look, false));
            return;
        }
    }
    if (in.ended_at_ctrl_z())
        tell_ctrl_z(console, name, lines + 1, read_past_ctrl_z(console, in, name, nullptr),
                    left_out::not_read);
    tell_utf8(console, name, dos::judge_as_shift_jis(look, false));
}

// -a: the name of every line, each taken from the whole line as its bytes
// come, so that a line of any length takes no more memory than a short one.
void read_every_line(dos::console& console, const log_bytes& from, const std::string& name,
                     name_list& names) {
    dos::utf8_check look(false);
    line_feeder line;
    unsigned char key[key_size];
    std::vector<unsigned char> buffer(from.fd >= 0 ? log_block : 0);
    std::span<const unsigned char> unread = from.memory;
    for (;;) {
        std::span<const unsigned char> block;
        if (from.fd >= 0) {
            ssize_t n = ::read(from.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                read_failed(console, name, errno);
            block = std::span(buffer.data(), static_cast<std::size_t>(n));
        } else {
            block = unread.first(std::min(unread.size(), log_block));
            unread = unread.subspan(block.size());
        }
        if (block.empty())
            break;
        if (!look.failed())
            (void)look.feed(block);
        const unsigned char* p = block.data();
        const unsigned char* end = p + block.size();
        // Most lines lie whole in a block that holds no Ctrl-Z and no zero
        // byte: their name is taken where they lie, by the same rule.
        const bool plain = std::memchr(p, dos::ctrl_z, block.size()) == nullptr &&
                           std::memchr(p, 0, block.size()) == nullptr;
        while (p < end) {
            const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            const unsigned char* stop = lf != nullptr ? static_cast<const unsigned char*>(lf) : end;
            if (lf != nullptr && plain && !line.open()) {
                const unsigned char* text_end = stop > p && stop[-1] == '\r' ? stop - 1 : stop;
                (void)add_key(names, extract_name(key, p, text_end));
                p = stop + 1;
                continue;
            }
            line.feed(p, stop);
            if (lf == nullptr)
                break;
            (void)add_key(names, line.end_line(key, true));
            p = stop + 1;
        }
    }
    if (line.open())
        (void)add_key(names, line.end_line(key, false));
    tell_utf8(console, name, dos::judge_as_shift_jis(look, true));
}

// -U: each line as seen; without -a, each piece of 89 bytes as seen a line.
void read_utf8(dos::console& console, utf8_text& in, dos::cp932_converter& converter,
               bool every_line, name_list& names) {
    dos::line_view view(converter);
    in.check();
    line_feeder line;
    unsigned char key[key_size];
    // A piece of 89 bytes as seen, or 90 when a double-byte character begins
    // at its last byte, and a terminator.
    unsigned char piece_text[line_size + 1];
    bool stopped = false;
    while (utf8_text::segment s = in.next()) {
        if (every_line) {
            if (!view.assign(s.bytes, s.file_start))
                in.line_not_utf8();
            std::span<const unsigned char> seen = view.view();
            bool at_lf = !seen.empty() && seen.back() == '\n' && view.end() != dos::line_end::none;
            line.feed(seen.data(), seen.data() + seen.size() - (at_lf ? 1 : 0));
            // The view shows the line's own end, a CR LF included, as its
            // one newline: a CR still before it is a byte of the line.
            if (at_lf || (s.kind == utf8_text::part::line && view.end() == dos::line_end::none))
                (void)add_key(names, line.end_line(key, false));
            continue;
        }
        // The rest of a line too long for the buffer lies past the log's
        // first 4401 lines as seen (the head holds more).
        if (s.kind == utf8_text::part::rest)
            continue;
        if (!view.assign(s.bytes, s.file_start))
            in.line_not_utf8();
        for (dos::view_span piece = view.first_piece(line_text); piece.view_size != 0 && !stopped;
             piece = view.next_piece(piece, line_text)) {
            std::memcpy(piece_text, view.view().data() + piece.view, piece.view_size);
            piece_text[piece.view_size] = 0;
            stopped = !add_key(names, extract_name(key, piece_text));
        }
        if (stopped)
            break;
    }
    if (every_line && line.open())
        (void)add_key(names, line.end_line(key, false));
    // The rest of the log is checked before the run says anything of it.
    in.finish();
    if (names.too_large())
        too_large(console, in.name());
    else if (!stopped && in.ended_at_ctrl_z())
        tell_ctrl_z(console, in.name(), in.ctrl_z_line(), in.after_text(), left_out::not_read);
}

void read_from(dos::console& console, const log_bytes& from, const std::string& name,
               const log_reading& how, name_list& names) {
    if (how.utf8 != nullptr) {
        utf8_text::ctrl_z z =
            how.every_line ? utf8_text::ctrl_z::dropped : utf8_text::ctrl_z::ends_text;
        if (from.fd >= 0) {
            utf8_text in(console, from.fd, name, log_longest, utf8_text::reading::check_as_read, z);
            read_utf8(console, in, *how.utf8, how.every_line, names);
        } else {
            utf8_text in(console, from.memory, name, log_longest, utf8_text::reading::check_as_read,
                         z);
            read_utf8(console, in, *how.utf8, how.every_line, names);
        }
    } else if (how.every_line) {
        read_every_line(console, from, name, names);
    } else if (from.fd >= 0) {
        dos::text_reader in(from.fd, dos::cr_rule::keep_lone);
        read_pieces(console, in, name, names);
    } else {
        dos::text_reader in(from.memory, dos::cr_rule::keep_lone);
        read_pieces(console, in, name, names);
    }
}

} // namespace

void read_log(dos::console& console, const std::string& name, const log_reading& how,
              name_list& names) {
    dos::opened_file file = open_for_reading(console, input::log, name);
    read_from(console, {file.fd(), {}}, name, how, names);
    // The whole log was read; closing it loses nothing.
}

void read_log(dos::console& console, std::span<const unsigned char> bytes, const std::string& name,
              const log_reading& how, name_list& names) {
    read_from(console, {-1, bytes}, name, how, names);
}

} // namespace dorvik
