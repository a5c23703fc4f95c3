// read_log and mark_list in memory. The input is
//   one byte: the mark character (0: the default mark; a newline mark goes
//   out as CR LF like every newline),
//   one byte: '-' when the name list has no second area,
//   the log's bytes up to the first zero byte, then the list's bytes.
// Checks the name list areas and the marked copy against a model of the log
// reader and the marker built from the DOS text rules: the copy is the list
// with its line ends written as CR LF, up to a Ctrl-Z, except that the 5th
// byte of each list line holds the mark character or a space, unless it is a
// byte of a Shift-JIS double-byte character.
//
// Then the same log and list are read as UTF-8 (-U): a file that is not
// UTF-8 must be refused with its line and nothing written; otherwise the run
// must give what the plain run gives for the text as seen (each character's
// CP932 form, the byte order mark left out), its copy seen so, and keep the
// list's own bytes but for the character of each mark column; read in parts
// of a long line, the copy is the same.
#include "console_capture.hpp"
#include "fuzz_support.hpp"
#include "key.hpp"
#include "log.hpp"
#include "marker.hpp"
#include "text_forms.hpp"
#include "utf8_text.hpp"
#include "utf8_view.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

using namespace dorvik;
using testing_support::crlf_everywhere;
using testing_support::lines_of;

namespace {

// The key that the tool takes from a text (extract_name has a fuzz target of
// its own); empty for none.
std::string key_of(std::string_view text) {
    // Lines are never longer than the line buffer.
    unsigned char copy[line_size];
    FUZZ_CHECK(text.size() < sizeof copy);
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    unsigned char key[key_size];
    const unsigned char* found = extract_name(key, copy);
    return found != nullptr ? std::string(fuzz::as_chars(found)) : std::string();
}

struct name_list_model {
    std::string first = " ";
    std::string second;
    bool too_large = false;
};

name_list_model model_log(std::string_view log, bool has_second) {
    name_list_model m;
    std::size_t count = 0;
    std::string* area = &m.first;
    for (const std::string& line : fuzz::pieces(fuzz::dos_text(log, true), line_text)) {
        if (count == 0)
            m.first.clear();
        *area += key_of(fuzz::up_to_zero(line)) + " ";
        ++count;
        if (count == 2201) {
            if (!has_second)
                break;
            area = &m.second;
        }
        if (count > 4400) {
            m.too_large = true;
            break;
        }
    }
    return m;
}

// The line's characters as Shift-JIS reads them from its first byte: each
// is a lead byte (0x81-0x9F, 0xE0-0xFC) with the trail byte after it
// (0x40-0x7E, 0x80-0xFC), or a single byte. Gives the length of the
// character that holds byte `at`.
std::size_t character_length_at(std::string_view line, std::size_t at) {
    auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    std::size_t start = 0;
    for (;;) {
        std::size_t length = 1;
        if (start + 1 < line.size()) {
            auto lead = static_cast<unsigned char>(line[start]);
            auto trail = static_cast<unsigned char>(line[start + 1]);
            if ((in(lead, 0x81, 0x9F) || in(lead, 0xE0, 0xFC)) &&
                (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFC)))
                length = 2;
        }
        if (at < start + length)
            return length;
        start += length;
    }
}

// " が大きいので読み切れません" (the file is too large to be read to its end)
// in Shift-JIS, as the console gets it.
const std::string too_large_sjis = " \x82\xAA\x91\xE5\x82\xAB\x82\xA2\x82\xCC\x82\xC5"
                                   "\x93\xC7\x82\xDD\x90\xD8\x82\xEA\x82\xDC\x82\xB9"
                                   "\x82\xF1\r\n";

std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

dos::cp932_converter& converter() {
    static std::unique_ptr<dos::cp932_converter> c = dos::cp932_converter::open();
    FUZZ_CHECK(c != nullptr);
    return *c;
}

// The length of the UTF-8 character at the start of s, or 0 when s does not
// begin with one: the rules written out byte by byte.
std::size_t utf8_length(std::string_view s) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = at(0);
    if (b < 0x80)
        return 1;
    std::size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || s.size() < n)
        return 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b == 0xE0)
        lo = 0xA0;
    if (b == 0xED)
        hi = 0x9F;
    if (b == 0xF0)
        lo = 0x90;
    if (b == 0xF4)
        hi = 0x8F;
    if (at(1) < lo || at(1) > hi)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return n;
}

// Where a text stops being UTF-8: the offset of the first broken sequence,
// or nothing.
std::optional<std::size_t> not_utf8_at(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_length(s.substr(i));
        if (n == 0)
            return i;
        i += n;
    }
    return std::nullopt;
}

// A UTF-8 text as seen: each character's CP932 form, the byte order mark at
// the start of a file (`file`) left out. `starts` gets, for each byte seen,
// whether a character of two bytes begins there.
std::string seen_text(std::string_view utf8, std::vector<bool>& starts, bool file = true) {
    if (file && utf8.starts_with("\xEF\xBB\xBF"))
        utf8.remove_prefix(3);
    std::string seen;
    while (!utf8.empty()) {
        dos::utf8_char c = dos::first_char(bytes_of(utf8));
        FUZZ_CHECK(c.size == utf8_length(utf8));
        dos::cp932_char form = converter().form(c.code);
        seen.append(reinterpret_cast<const char*>(form.bytes), form.size);
        starts.push_back(form.size == 2);
        if (form.size == 2)
            starts.push_back(false);
        utf8.remove_prefix(c.size);
    }
    return seen;
}

// The lines (from 0) of a text as seen whose 89-byte pieces end inside a
// double-byte character: in all pieces (`first_only` false), or in a line's
// first piece when more of the line follows.
std::vector<std::size_t> straddled_lines(const std::string& seen, const std::vector<bool>& starts,
                                         bool first_only) {
    std::vector<std::size_t> lines;
    std::size_t line = 0;
    std::size_t begin = 0;
    std::string_view text = std::string_view(seen).substr(0, seen.find('\x1A'));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            begin = i + 1;
            continue;
        }
        std::size_t at = i - begin;
        if (starts[i] && (first_only ? at == line_text - 1 : at % line_text == line_text - 1) &&
            (lines.empty() || lines.back() != line))
            lines.push_back(line);
    }
    return lines;
}

struct staged {
    std::optional<int> status;
    std::string first, second, copy, console;
};

// read_log and mark_list under -U, the list read in parts of a line longer
// than `longest` bytes.
staged run_utf8(std::string_view log, std::string_view list, bool has_second,
                const std::string& mark, std::size_t longest) {
    static unsigned char first[area_size];
    static unsigned char second[area_size];
    std::memset(first, 0xEE, sizeof first);
    std::memset(second, 0xEE, sizeof second);
    staged r;
    utf8_mark = mark;
    {
        testing_support::console_capture capture;
        dos::set_program_name("dorvik");
        dos::text_writer out(r.copy, 4096);
        r.status = testing_support::end_status([&] {
            utf8_text log_in(bytes_of(log), "log", log_longest);
            log_in.check();
            read_log(log_in, first, has_second ? second : nullptr, converter());
            utf8_text list_in(bytes_of(list), "list", longest);
            list_in.check();
            mark_list(out, first, list_in, has_second ? second : nullptr, converter());
        });
        FUZZ_CHECK(out.flush());
        r.console = capture.out() + capture.err();
    }
    utf8_mark = default_utf8_mark;
    // The areas are filled only by a run that went through.
    if (!r.status) {
        r.first = fuzz::as_chars(first);
        if (has_second)
            r.second = fuzz::as_chars(second);
    }
    return r;
}

// The plain stages on Shift-JIS text.
staged run_plain(std::string_view log, std::string_view list, bool has_second, unsigned char mark) {
    static unsigned char first[area_size];
    static unsigned char second[area_size];
    staged r;
    mark_char = mark;
    {
        testing_support::console_capture capture;
        dos::text_writer out(r.copy, 4096);
        r.status = testing_support::end_status([&] {
            dos::text_reader log_in(bytes_of(log), dos::cr_rule::keep_lone);
            read_log(log_in, first, has_second ? second : nullptr, "log");
            dos::text_reader list_in(bytes_of(list), dos::cr_rule::keep_lone);
            mark_list(out, first, list_in, "list", has_second ? second : nullptr);
        });
        FUZZ_CHECK(out.flush());
        r.console = capture.out() + capture.err();
    }
    mark_char = default_mark;
    if (!r.status) {
        r.first = fuzz::as_chars(first);
        if (has_second)
            r.second = fuzz::as_chars(second);
    }
    return r;
}

void check_utf8_run(std::string_view log, std::string_view list, bool has_second,
                    unsigned char mark_byte, std::size_t size) {
    // The mark: ﾚ, an ASCII character, or a half-width katakana.
    std::string mark(default_utf8_mark);
    if (mark_byte != 0 && mark_byte < 0x80 && mark_byte != '\n')
        mark = std::string(1, static_cast<char>(mark_byte));
    else if (mark_byte >= 0x80)
        mark = "\xEF\xBD" + std::string(1, static_cast<char>(0xA1 + mark_byte % 31));
    std::size_t longest = 512 + size % 700;
    staged got = run_utf8(log, list, has_second, mark, list_longest);

    // A file that is not UTF-8, the log first: its line, status 1, nothing
    // written. The log is read before the list is opened, so a list that is
    // refused may come after the message of a log that is too large.
    for (auto [text, name] : {std::pair{log, "log"}, std::pair{list, "list"}}) {
        if (std::optional<std::size_t> bad = not_utf8_at(text)) {
            std::size_t line =
                1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + *bad, '\n'));
            std::string refused = "dorvik: " + std::string(name) + ": line " +
                                  std::to_string(line) + " is not UTF-8\r\n";
            FUZZ_CHECK(got.status == 1);
            FUZZ_CHECK(got.copy.empty());
            FUZZ_CHECK(got.console == refused || (name == std::string_view("list") &&
                                                  got.console == "log" + too_large_sjis + refused));
            return;
        }
    }
    FUZZ_CHECK(got.status == std::nullopt);
    FUZZ_CHECK(run_utf8(log, list, has_second, mark, longest).copy == got.copy);

    // The copy keeps the list's bytes, but for at most one character of a
    // line, after four bytes as seen, which became a space or the mark.
    std::string_view copy = got.copy;
    bool bom = list.starts_with("\xEF\xBB\xBF");
    FUZZ_CHECK(copy.starts_with("\xEF\xBB\xBF") == bom);
    std::vector<std::string> before = lines_of(list.substr(0, list.find('\x1A')));
    std::vector<std::string> after = lines_of(copy);
    FUZZ_CHECK(before.size() == after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        std::string_view a = before[i];
        std::string_view b = after[i];
        if (a == b)
            continue;
        std::size_t p = 0;
        while (p < a.size() && p < b.size() && a[p] == b[p])
            ++p;
        while (p > 0 && (static_cast<unsigned char>(a[p]) & 0xC0) == 0x80)
            --p;
        std::size_t n = utf8_length(a.substr(p));
        FUZZ_CHECK(n > 0);
        std::vector<bool> unused;
        std::string_view head = a.substr(i == 0 && bom ? 3 : 0, p - (i == 0 && bom ? 3 : 0));
        FUZZ_CHECK(seen_text(head, unused, false).size() == mark_column);
        std::string rest(a.substr(p + n));
        FUZZ_CHECK(b == std::string(a.substr(0, p)) + " " + rest ||
                   b == std::string(a.substr(0, p)) + mark + rest);
    }

    // Against the plain run of the text as seen. Where a piece of the log
    // ends inside a character, the log's lines differ from there on; where
    // the first piece of a list line does, that line's key text does.
    std::vector<bool> log_starts;
    std::vector<bool> list_starts;
    std::string seen_log = seen_text(log, log_starts);
    std::string seen_list = seen_text(list, list_starts);
    if (!straddled_lines(seen_log, log_starts, false).empty())
        return;
    std::vector<std::size_t> straddled = straddled_lines(seen_list, list_starts, true);
    std::vector<bool> unused;
    staged plain = run_plain(seen_log, seen_list, has_second,
                             static_cast<unsigned char>(seen_text(mark, unused)[0]));
    FUZZ_CHECK(plain.status == std::nullopt);
    FUZZ_CHECK(got.first == plain.first);
    FUZZ_CHECK(got.second == plain.second);
    // The Japanese message of a large log: in Shift-JIS, as the console is
    // not a UTF-8 one here.
    FUZZ_CHECK(got.console == plain.console);
    if (bom && copy.starts_with("\xEF\xBB\xBF"))
        copy.remove_prefix(3);
    std::string seen_copy = crlf_everywhere(seen_text(copy, unused, false));
    std::vector<std::string> want = lines_of(plain.copy);
    std::vector<std::string> have = lines_of(seen_copy);
    FUZZ_CHECK(want.size() == have.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::find(straddled.begin(), straddled.end(), i) == straddled.end())
            FUZZ_CHECK(want[i] == have[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    unsigned char mark = data[0] == 0 ? default_mark : data[0];
    bool has_second = data[1] != '-';
    std::string_view rest = fuzz::as_chars({data + 2, size - 2});
    std::size_t split = rest.find('\0');
    std::string_view log = rest.substr(0, split);
    std::string_view list =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    static unsigned char first[area_size];
    static unsigned char second[area_size];
    std::memset(first, 0xEE, sizeof first);
    std::memset(second, 0xEE, sizeof second);
    mark_char = mark;

    std::string copy;
    std::string console;
    try {
        testing_support::console_capture capture;
        dos::text_reader log_in({reinterpret_cast<const unsigned char*>(log.data()), log.size()},
                                dos::cr_rule::keep_lone);
        read_log(log_in, first, has_second ? second : nullptr, "log");
        std::span<const unsigned char> list_bytes(
            reinterpret_cast<const unsigned char*>(list.data()), list.size());
        dos::text_reader list_in(list_bytes, dos::cr_rule::keep_lone);
        dos::text_writer out(copy, 4096);
        mark_list(out, first, list_in, "list", has_second ? second : nullptr);
        FUZZ_CHECK(out.flush());
        console = capture.out() + capture.err();

        // Read in blocks, as from a file, into a small output buffer, and
        // with every line taking the general path: the copy must not change.
        std::string in_blocks;
        dos::text_reader blocks_in(list_bytes, dos::cr_rule::keep_lone, 1 + size % 97);
        dos::text_writer blocks_out(in_blocks, 2 + size % 61);
        mark_list(blocks_out, first, blocks_in, "list", has_second ? second : nullptr);
        FUZZ_CHECK(blocks_out.flush());
        FUZZ_CHECK(in_blocks == copy);
        std::string by_pieces;
        dos::text_reader pieces_in(list_bytes, dos::cr_rule::keep_lone, 0, false);
        dos::text_writer pieces_out(by_pieces, 4096);
        mark_list(pieces_out, first, pieces_in, "list", has_second ? second : nullptr);
        FUZZ_CHECK(pieces_out.flush());
        FUZZ_CHECK(by_pieces == copy);
    } catch (const testing_support::run_ended&) {
        FUZZ_CHECK(false); // nothing in memory can fail
    }
    mark_char = default_mark;

    name_list_model names = model_log(log, has_second);
    FUZZ_CHECK(fuzz::as_chars(first) == names.first);
    if (has_second)
        FUZZ_CHECK(fuzz::as_chars(second) == names.second);
    FUZZ_CHECK(console == (names.too_large ? "log" + too_large_sjis : ""));

    // Walk the list's lines and the copy side by side.
    std::string_view written = copy;
    std::size_t pos = 0;
    bool continued = false; // the rest of a line longer than the buffer
    for (const std::string& source : fuzz::pieces(fuzz::dos_text(list, true), line_text)) {
        std::string line = source;
        // The 5th byte is the mark column of a list line; a line whose 5th byte
        // is its newline keeps it, so lines are never joined, and one whose 5th
        // byte is half of a double-byte character keeps it whole.
        bool has_mark = !continued && line.size() > mark_column && line[mark_column] != '\n' &&
                        character_length_at(line, mark_column) == 1;
        if (has_mark) {
            std::string key;
            std::string_view text = fuzz::up_to_zero(line);
            if (text.size() > key_text)
                key = key_of(text.substr(key_text));
            bool named =
                !key.empty() && (names.first.find(key) != std::string::npos ||
                                 (has_second && names.second.find(key) != std::string::npos));
            line[mark_column] = static_cast<char>(named ? mark : ' ');
        }
        continued = line.back() != '\n';

        std::string expected = fuzz::dos_output(line);
        std::string unmarked = fuzz::dos_output(source);
        std::string_view got = written.substr(pos, expected.size());
        FUZZ_CHECK(got.size() == expected.size());
        // Byte by byte, to tell a wrong mark from a wrong copy; a newline mark
        // puts two bytes where the column stood.
        for (std::size_t i = 0; i < got.size() && mark != '\n'; ++i) {
            if (has_mark && i == mark_column)
                FUZZ_CHECK(static_cast<unsigned char>(got[i]) == mark || got[i] == ' ');
            else
                FUZZ_CHECK(got[i] == unmarked[i]);
        }
        FUZZ_CHECK(got == expected);
        pos += expected.size();
    }
    FUZZ_CHECK(pos == written.size());

    check_utf8_run(log, list, has_second, data[0], size);
    return 0;
}
