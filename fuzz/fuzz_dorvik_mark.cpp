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
#include "console_capture.hpp"
#include "fuzz_support.hpp"
#include "key.hpp"
#include "log.hpp"
#include "marker.hpp"

#include <cstring>
#include <span>

using namespace dorvik;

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
    FUZZ_CHECK(console == (names.too_large ? "log \x82\xAA\x91\xE5\x82\xAB\x82\xA2\x82\xCC\x82\xC5"
                                             "\x93\xC7\x82\xDD\x90\xD8\x82\xEA\x82\xDC\x82\xB9"
                                             "\x82\xF1\r\n"
                                           : ""));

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
    return 0;
}
