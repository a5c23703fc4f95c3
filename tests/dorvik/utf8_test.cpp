// The log and the list in UTF-8 under -U: each line seen as its CP932 form,
// so that the run gives the result of its Shift-JIS original, and the list
// copied with its own bytes but for the character of each mark column. The
// stages run in-process, once on Shift-JIS text and once, under -U, on its
// UTF-8 form.
#include "log.hpp"
#include "marker.hpp"
#include "name_list.hpp"
#include "utf8_text.hpp"
#include "utf8_view.hpp"

#include "console_capture.hpp"
#include "printable.hpp"
#include "support.hpp"
#include "text_forms.hpp"
#include "two_encodings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::console_capture;

std::span<const unsigned char> span_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

using testing_support::both;
using testing_support::ch;
using testing_support::crlf_everywhere;
using testing_support::lines_of;
using testing_support::repeat;
using testing_support::seen;
using testing_support::text;

dos::cp932_converter& converter() {
    return testing_support::cp932();
}

const ch yama{"\x8E\x52", "\xE5\xB1\xB1"};              // 山
const ch hyou{"\x95\x5C", "\xE8\xA1\xA8"};              // 表, whose second byte is a backslash
const ch kana_re{"\xDA", "\xEF\xBE\x9A"};               // ﾚ, one byte in Shift-JIS
const ch kana_a{"\xB1", "\xEF\xBD\xB1"};                // ｱ
const ch wave_dash{"\x81\x60", "\xE3\x80\x9C"};         // 〜 U+301C
const ch fullwidth_tilde{"\x81\x60", "\xEF\xBD\x9E"};   // ～ U+FF5E, the same in CP932
const ch emoji{"\x81\xAC", "\xF0\x9F\x98\x80"};         // 😀, outside CP932: seen as 〓
const ch e_acute{"\x81\xAC", "\xC3\xA9"};               // é, outside CP932 too
const ch ideographic_space{"\x81\x40", "\xE3\x80\x80"}; // 　, a separator of words
const ch small_a{"\x83\x40", "\xE3\x82\xA1"};           // ァ, whose second byte is @
const ch katakana_a{"\x83\x41", "\xE3\x82\xA2"};        // ア, whose second byte is A

const ch black_square{"\x81\xA1", "\xE2\x96\xA0"}; // ■

const std::string bom = "\xEF\xBB\xBF";

// The name_list and the output of a run of the stages.
struct outcome {
    std::optional<int> status; // nullopt: the stages went through
    std::string first;         // the areas of the name_list
    std::string second;
    std::string copy; // the marked list
    std::string err;
};

std::string text_of(const unsigned char* area) {
    return area != nullptr ? std::string(reinterpret_cast<const char*>(area)) : std::string();
}

// read_log and mark_list on the log and the list, in Shift-JIS (`utf8`
// false, the mark's byte `mark`) or under -U (the mark's character `mark`).
// Under -U a line of more than `longest` bytes is read in parts.
outcome run_stages(const std::string& log, const std::string& list, bool utf8,
                   const std::string& mark, std::size_t longest = dorvik::list_longest) {
    outcome o;
    console_capture capture("dorvik");
    dorvik::name_list names;
    dos::text_writer out(o.copy, 4096);
    dos::cp932_converter* conv = utf8 ? &converter() : nullptr;
    o.status = testing_support::end_status([&] {
        dorvik::read_log(capture.console(), span_of(log), "log", {false, conv}, names);
        const dorvik::log_names lookup(names, false);
        if (utf8) {
            dorvik::utf8_text list_in(capture.console(), span_of(list), "list", longest);
            list_in.check();
            dorvik::mark_list(out, list_in, lookup, mark, converter());
        } else {
            dos::text_reader list_in(span_of(list), dos::cr_rule::keep_lone);
            dorvik::mark_list(capture.console(), out, list_in, lookup,
                              static_cast<unsigned char>(mark.at(0)), "list");
        }
        out.flush();
    });
    o.err = capture.err();
    o.first = text_of(names.first());
    o.second = text_of(names.second());
    return o;
}

// Every line of the UTF-8 copy `out` is its line of `in` (up to the first
// Ctrl-Z) byte for byte, but for at most one character, which stands after
// four bytes as seen (the mark column) and became a space or `mark`.
void expect_only_mark_columns_changed(const std::string& in, const std::string& out,
                                      const std::string& mark) {
    std::vector<std::string> before = lines_of(in.substr(0, in.find('\x1A')));
    std::vector<std::string> after = lines_of(out);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string& a = before[i];
        const std::string& b = after[i];
        if (a == b)
            continue;
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + testing_support::printable(a));
        std::size_t p = 0;
        while (p < a.size() && p < b.size() && a[p] == b[p])
            ++p;
        while (p > 0 && (static_cast<unsigned char>(a[p]) & 0xC0) == 0x80)
            --p; // back to the start of the character
        dos::utf8_char c = dos::first_char(span_of(a).subspan(p));
        ASSERT_GT(c.size, 0u);
        std::string head = a.substr(0, p);
        if (i == 0 && head.starts_with(bom))
            head.erase(0, bom.size());
        EXPECT_EQ(seen(head).size(), dorvik::mark_column);
        std::string rest = a.substr(p + c.size);
        EXPECT_TRUE(b == a.substr(0, p) + " " + rest || b == a.substr(0, p) + mark + rest)
            << testing_support::printable(b);
    }
}

// The -U run of a UTF-8 log and list against the plain run of their
// Shift-JIS originals: the same status and messages, the same name_list,
// and the same copy once seen as CP932 (its line ends as in the list, its
// byte order mark first), but for the lines in `straddled` (counted from
// 0), whose first 89 bytes end inside a character; and a copy that keeps the
// list's own bytes.
void expect_same_as_original(const both& log, const both& list, const ch& mark,
                             const std::vector<std::size_t>& straddled = {}) {
    outcome plain = run_stages(log.sjis, list.sjis, false, mark.sjis);
    outcome utf8 = run_stages(log.utf8, list.utf8, true, mark.utf8);
    ASSERT_EQ(utf8.status, plain.status) << utf8.err;
    EXPECT_EQ(utf8.err, plain.err);
    EXPECT_EQ(utf8.first, plain.first);
    EXPECT_EQ(utf8.second, plain.second);
    std::string copy = utf8.copy;
    bool has_bom = list.utf8.starts_with(bom);
    EXPECT_EQ(copy.starts_with(bom), has_bom);
    if (has_bom)
        copy.erase(0, bom.size());
    std::vector<std::string> want = lines_of(plain.copy);
    std::vector<std::string> got = lines_of(crlf_everywhere(seen(copy)));
    ASSERT_EQ(got.size(), want.size()) << testing_support::printable(seen(copy));
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::find(straddled.begin(), straddled.end(), i) != straddled.end())
            continue;
        EXPECT_EQ(testing_support::printable(got[i]), testing_support::printable(want[i]))
            << "line " << i + 1;
    }
    expect_only_mark_columns_changed(list.utf8, utf8.copy, mark.utf8);
}

// A log whose lines name GAME01.LZH, TERM32.LZH, README.TXT, 表.TXT, the
// key of ﾃｽﾄ.LZH and MINCHO.LZH, with Japanese around them.
both sample_log() {
    return text("96/12/18 20:31 UL  GAME01.LZH   123456  ", yama, "\r\n",
                "96/12/18 21:10 DL  C:\\DL\\term32.lzh\r\n", "96/12/19 08:12 DL  readme.txt  (",
                yama, emoji, ")\r\n", "96/12/19 09:40 ", repeat(yama, 4), "\r\n", "96/12/19 DL ",
                hyou, ".TXT ", wave_dash, "\r\n", "96/12/19 DL ", kana_a, kana_re, ".LZH\r\n",
                "96/12/19 DL FONT", ideographic_space, "MINCHO.LZH\r\n");
}

// A list line: number, mark column (a character, or ASCII), date and size,
// the name at the 24th byte as seen, then `after`.
template <class Mark>
both entry(const Mark& mark, const std::string& name, const both& after, const std::string& end) {
    return text("0001", mark, " 96/11/02   48211 ", name, after, end);
}

const both description = text("  ", yama, wave_dash, fullwidth_tilde, kana_a, emoji, e_acute);
const both long_description = description + repeat(yama, 20);

struct list_case {
    const char* name;
    both list;
};

void PrintTo(const list_case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8List : public ::testing::TestWithParam<list_case> {};

TEST_P(Utf8List, GivesTheResultOfItsShiftJisOriginal) {
    for (const ch& mark : {kana_re, ch{"*", "*"}, kana_a}) {
        SCOPED_TRACE(testing_support::printable(mark.utf8));
        expect_same_as_original(sample_log(), GetParam().list, mark);
    }
}

const list_case list_cases[] = {
    {"crlf_list", entry(" ", "GAME01.LZH", description, "\r\n") +
                      entry(kana_re, "PAINT.LZH", description, "\r\n") +
                      entry(kana_re, "TERM32.LZH", description, "\r\n")},
    {"lf_list",
     entry(" ", "readme.txt", description, "\n") + entry(kana_re, "PAINT.LZH", description, "\n")},
    {"line_ends_kept_line_by_line", entry(" ", "readme.txt", description, "\n") +
                                        entry(kana_re, "PAINT.LZH", description, "\r\n") +
                                        entry(" ", "GAME01.LZH", description, "")},
    {"byte_order_mark", text("", ch{"", bom}) + entry(" ", "GAME01.LZH", description, "\r\n")},
    {"byte_order_mark_then_a_short_line", text("", ch{"", bom}, "abcd\r\n")},
    // ラ is two bytes from the 5th on; ﾗ one; in the third, イ takes the 4th
    // and 5th bytes.
    {"headings_with_double_byte_characters",
     text(repeat(katakana_a, 2), repeat(yama, 4), "\r\n", "a", repeat(katakana_a, 5), "\r\n",
          black_square, repeat(yama, 3), black_square, "\r\n")},
    {"heading_in_ascii", text("*** LIBRARY ***\r\n")},
    {"half_width_katakana_before_the_column",
     text(repeat(kana_a, 4), kana_re, " 96/11/02   48211 GAME01.LZH\r\n")},
    {"key_after_multi_byte_descriptions",
     text("0001  ", repeat(yama, 8), " GAME01.LZH\r\n", "0002  96/11/02   ", repeat(yama, 20),
          "readme.txt\r\n", "0003  96/11/02   ", hyou, "TERM32.LZH\r\n", "0004  96/11/02   ", emoji,
          "GAME01.LZH ", emoji, "\r\n")},
    // Names far into the line, past what is seen of most lines first.
    {"key_near_the_end_of_the_first_piece",
     text("0001  96/11/02   ", repeat(yama, 27), " MINCHO.LZH\r\n", "0002  96/11/02   ",
          repeat(yama, 28), " MINCHO.LZH\r\n")},
    {"names_with_japanese", entry(" ", "", text(hyou, ".TXT"), "\r\n") +
                                entry(" ", "", text(kana_a, kana_re, ".LZH"), "\r\n") +
                                entry(kana_re, "", text(yama, ".TXT"), "\r\n")},
    {"characters_outside_cp932_at_the_mark_column",
     text("000", emoji, " 96/11/02  GAME01.LZH\r\n", "0001", e_acute,
          " 96/11/02   48211 GAME01.LZH\r\n")},
    {"wave_dash_and_fullwidth_tilde_at_the_mark_column",
     text("000", wave_dash, " 96/11/02  GAME01.LZH\r\n", "0001", fullwidth_tilde,
          " 96/11/02   48211 GAME01.LZH\r\n")},
    {"short_lines", text("\r\n", "abc\r\n", "abcd\n", "abcd\r\n", "abcde\n", "ab", yama, "\r\n",
                         repeat(yama, 2), "\n", "abc", yama, "\r\n")},
    {"lone_carriage_returns",
     text("ab\rcdefg\n", "abcd\rx\r\n", "0001 \r96/11/02   ", yama, "GAME01.LZH\r\r\n")},
    {"zero_bytes", entry(" ", std::string("x\0GAME01.LZH", 12), long_description, "\r\n") +
                       entry(" ", std::string("GAME01.LZH\0x", 12), long_description, "\r\n") +
                       text(std::string("ab\0dXf\n", 7))},
    {"ctrl_z_ends_the_list", entry(" ", "GAME01.LZH", description, "\r\n") + text("\x1A") +
                                 entry(" ", "TERM32.LZH", description, "\r\n")},
    // 89 bytes as seen and a newline: the newline is a piece of its own.
    {"line_of_89_bytes_as_seen",
     text("0001  96/11/02   48211 GAME01.LZH ", repeat(yama, 27), "x\r\n") +
         entry(" ", "TERM32.LZH", description, "\n")},
    {"line_of_88_bytes_as_seen",
     text("0001  96/11/02   48211 GAME01.LZH ", repeat(yama, 27), "\r\n")},
    // Only the first 89 bytes as seen are a list line; the rest is copied.
    {"long_lines", text("0001  96/11/02   ", repeat(yama, 36), " GAME01.LZH\r\n",
                        "0001  96/11/02   48211 GAME01.LZH ", repeat(yama, 60), kana_re,
                        repeat(yama, 60), "\r\n")},
    {"empty_list", both{}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Utf8List, ::testing::ValuesIn(list_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Most lines are judged on their start as seen; a name at every place across
// the end of that start, with an extension that ends there, goes on past it,
// or is too long, is found as in the original.
TEST(Utf8ListStart, ANameAcrossTheEndOfTheStartSeenFirstIsFoundAsInTheOriginal) {
    both log = text("UL NAME.EXT\r\n", "UL ", yama, ".", yama, "\r\n");
    both list;
    for (std::size_t k = 0; k < 100; ++k) {
        both filler = text(std::string(k % 3, 'x'), repeat(yama, k / 3), " ");
        for (const char* tail : {"T ", "TX", " ", ""})
            list += entry(" ", "", filler + text("NAME.EX", tail, repeat(yama, 30)), "\r\n");
        list += entry(" ", "", filler + text(yama, ".", yama, repeat(yama, 30)), "\r\n");
        list += entry(" ", "", filler + text(yama, ".", yama, "x", repeat(yama, 30)), "\r\n");
    }
    expect_same_as_original(log, list, kana_re);
}

TEST(Utf8ListBytes, OnlyTheMarkColumnCharacterChanges) {
    // ﾚ (three bytes) becomes a space and a space ﾚ; 〜 and ～ stay as they
    // were, though both are 81 60 in CP932; the line ends stay.
    std::string list = bom + "0001\xEF\xBE\x9A 96/11/02   48211 PAINT.LZH \xE3\x80\x9C\n" +
                       "0002  96/11/02   48211 GAME01.LZH \xEF\xBD\x9E\r\n" +
                       "0003\xEF\xBD\xB1 96/11/02   48211 TERM32.LZH";
    outcome o = run_stages(sample_log().utf8, list, true, std::string(dorvik::default_utf8_mark));
    EXPECT_EQ(o.status, std::nullopt);
    EXPECT_EQ(o.copy, bom + "0001  96/11/02   48211 PAINT.LZH \xE3\x80\x9C\n" +
                          "0002\xEF\xBE\x9A 96/11/02   48211 GAME01.LZH \xEF\xBD\x9E\r\n" +
                          "0003\xEF\xBE\x9A 96/11/02   48211 TERM32.LZH");
}

// A double-byte character that begins at the 89th byte as seen belongs
// whole to the first piece. The Shift-JIS original is cut inside it: there
// the key ends with the first byte of ア, GAME01.LZ and 0x83, which the log
// (GAME01.LZァ, 83 40) holds; under -U the extension is LZア, four bytes, and
// the line names no file.
TEST(Utf8ListStraddle, ACharacterAtThe89thByteBelongsWholeToTheListLine) {
    both log = text("UL GAME01.LZ", small_a, "\r\n");
    both head = text("0001  96/11/02   ", repeat(yama, 30), "  GAME01.LZ");
    ASSERT_EQ(head.sjis.size(), 88u);
    both list = head + text("", katakana_a, " rest of the line\r\n");

    outcome plain = run_stages(log.sjis, list.sjis, false, "\xDA");
    EXPECT_EQ(plain.copy, "0001\xDA" + list.sjis.substr(5));
    outcome utf8 = run_stages(log.utf8, list.utf8, true, std::string(dorvik::default_utf8_mark));
    EXPECT_EQ(utf8.status, std::nullopt);
    EXPECT_EQ(utf8.copy, list.utf8);
}

// A UTF-8 log gives the name_list of its Shift-JIS original: each 89-byte
// piece as seen is a line, and the area limits count them.
TEST(Utf8Log, GivesTheNameListOfItsShiftJisOriginal) {
    both log = text("", ch{"", bom}, "UL GAME01.LZH\r\n");
    // A line of three pieces as seen, a name in each.
    log += text(repeat(yama, 40), " TERM32.LZH ", repeat(yama, 30), "X.TXT ", repeat(yama, 20),
                "\r\n");
    for (int n = 1; n <= 4405; ++n)
        log += text("DL ", n % 7 == 0 ? yama : kana_a, "F" + std::to_string(n) + ".LZH\n");
    both list = entry(" ", "F2201.LZH", description, "\r\n") +
                entry(" ", "F2202.LZH", description, "\r\n") +
                entry(" ", "F4397.LZH", description, "\r\n") +
                entry(" ", "F4398.LZH", description, "\r\n");
    expect_same_as_original(log, list, kana_re);
}

TEST(Utf8Checks, TextThatIsNotUtf8IsRefusedWithItsLine) {
    struct bad {
        std::string log, list, err;
    };
    const std::string good = "UL GAME01.LZH\r\n";
    const bad cases[] = {
        {good, "0001  a\r\n0002  \x8E\x52\r\n", "dorvik: list: line 2 is not UTF-8\r\n"},
        // Past a Ctrl-Z, and cut at the end of the file.
        {good, "0001  a\r\n\x1A\r\n\xFF\n", "dorvik: list: line 3 is not UTF-8\r\n"},
        {good, "0001  a\n\xE5\xB1", "dorvik: list: line 2 is not UTF-8\r\n"},
        // An overlong form and a surrogate.
        {good, "\xC0\xAF\n", "dorvik: list: line 1 is not UTF-8\r\n"},
        {good, "a\n\xED\xA0\x80\n", "dorvik: list: line 2 is not UTF-8\r\n"},
        {"\xDA\r\n", "0001  a\r\n", "dorvik: log: line 1 is not UTF-8\r\n"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(testing_support::printable(c.list));
        outcome o = run_stages(c.log, c.list, true, "*");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.copy, "");
        EXPECT_EQ(o.err, c.err);
    }
}

// The list read from a file in blocks, and with lines longer than the
// reader's buffer in parts: the copy is the same.
TEST(Utf8ListReading, GivesTheSameCopyHoweverTheListIsRead) {
    std::mt19937 random(18);
    const ch pool[] = {yama, kana_re, kana_a, emoji, wave_dash, ch{"x", "x"}, ch{" ", " "}};
    std::string list;
    while (list.size() < 700 * 1024) {
        std::size_t n = random() % 8 == 0 ? 200 + random() % 3000 : random() % 60;
        list += "0001 96/11/02   48211 GAME01.LZH ";
        for (std::size_t i = 0; i < n; ++i)
            list += pool[random() % std::size(pool)].utf8;
        list += random() % 2 == 0 ? "\r\n" : "\n";
    }
    const std::string mark(dorvik::default_utf8_mark);
    outcome whole = run_stages(sample_log().utf8, list, true, mark);
    ASSERT_EQ(whole.status, std::nullopt);
    expect_only_mark_columns_changed(list, whole.copy, mark);
    for (std::size_t longest : {512u, 777u, 4096u})
        EXPECT_TRUE(run_stages(sample_log().utf8, list, true, mark, longest).copy == whole.copy)
            << "longest " << longest;

    // From files: the list read with pread in blocks of 256 KiB, the log
    // checked as it is read, with read.
    testing_support::temp_dir dir;
    testing_support::write_file(dir.file("LIB#.TXT"), list);
    testing_support::write_file(dir.file("UP.LOG"), sample_log().utf8);
    int fd = ::open(dir.file("LIB#.TXT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string copy;
    console_capture capture("dorvik");
    dos::text_writer out(copy, 4096);
    EXPECT_EQ(
        testing_support::end_status([&] {
            dorvik::name_list names;
            dorvik::read_log(capture.console(), dir.file("UP.LOG"), {false, &converter()}, names);
            const dorvik::log_names lookup(names, false);
            dorvik::utf8_text in(capture.console(), fd, "LIB#.TXT", dorvik::list_longest);
            in.check();
            dorvik::mark_list(out, in, lookup, mark, converter());
        }),
        std::nullopt);
    out.flush();
    EXPECT_EQ(capture.err(), "");
    ::close(fd);
    EXPECT_TRUE(copy == whole.copy);
}

// ---------------------------------------------------------------------------
// Random Shift-JIS logs and lists, run plain, and their UTF-8 forms run under
// -U.

// The characters the generator draws: ASCII and half-width katakana, every
// double-byte CP932 code that comes back as itself through UTF-8 (as iconv
// converts it), and characters that CP932 cannot hold, seen as 〓.
struct character_pools {
    std::vector<ch> single;
    std::vector<ch> doubles;
    std::vector<ch> outside;
};

const character_pools& pools() {
    static const character_pools p = [] {
        character_pools p;
        iconv_t cd = iconv_open("UTF-8", "CP932");
        EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
        // A code that -U sees as the bytes it came from.
        auto add_if_round_trip = [&](std::vector<ch>& to, const std::string& sjis) {
            std::optional<std::string> utf8 = testing_support::convert_whole(cd, sjis);
            if (utf8 && seen(*utf8) == sjis)
                to.push_back({sjis, *utf8});
        };
        for (int c = 0x20; c < 0x7F; ++c)
            add_if_round_trip(p.single, std::string(1, static_cast<char>(c)));
        for (int c = 0xA1; c <= 0xDF; ++c)
            add_if_round_trip(p.single, std::string(1, static_cast<char>(c)));
        for (int lead = 0x81; lead <= 0xFC; ++lead) {
            if (lead > 0x9F && lead < 0xE0)
                continue;
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                if (trail != 0x7F)
                    add_if_round_trip(p.doubles,
                                      {static_cast<char>(lead), static_cast<char>(trail)});
            }
        }
        iconv_close(cd);
        p.doubles.push_back(wave_dash);                               // 81 60 as U+301C
        p.outside = {emoji, e_acute, ch{"\x81\xAC", "\xE2\x98\x83"}}; // and ☃
        return p;
    }();
    return p;
}

TEST(Utf8Pools, LeaveOutWhatDoesNotComeBackThroughUtf8) {
    const character_pools& p = pools();
    EXPECT_EQ(p.single.size(), 95u + 63u);
    EXPECT_GT(p.doubles.size(), 7000u);
    auto has = [&](const std::string& sjis) {
        return std::any_of(p.doubles.begin(), p.doubles.end(),
                           [&](const ch& c) { return c.sjis == sjis; });
    };
    EXPECT_TRUE(has("\x8E\x52"));
    EXPECT_TRUE(has("\x87\x40"));  // ①, of the NEC row 13, which comes back
    EXPECT_FALSE(has("\x87\x90")); // ≒ of row 13 comes back as 81 E0
    EXPECT_FALSE(has("\xED\x40")); // the NEC-selected IBM extensions come back as FA..FC
    for (const ch& c : p.outside)
        EXPECT_EQ(seen(c.utf8), "\x81\xAC");
}

class generator {
  public:
    explicit generator(std::uint32_t seed) : random_(seed) {}

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

    // Appends characters up to `length` bytes in Shift-JIS. At bytes 4 to 6,
    // 23 to 25, 79 to 81 and 88 to 90 (counted from 1: around the mark
    // column, the start of the key text, and the ends of 80 and 89 bytes) a
    // double-byte character begins as often as not. `straddle`: whether one
    // may begin at a 89th byte; returns whether one did at the first.
    bool fill(both& line, std::size_t length, bool straddle) {
        bool straddled = false;
        const character_pools& p = pools();
        while (line.sjis.size() < length) {
            std::size_t at = line.sjis.size();
            bool aimed = (at >= 3 && at <= 5) || (at >= 22 && at <= 24) || (at >= 78 && at <= 80) ||
                         (at >= 87 && at <= 89);
            std::size_t kind = aimed && pick(2) == 0 ? 0 : pick(10);
            bool two = kind <= 2 || kind == 9;
            if (two && !straddle && at % 89 == 88)
                two = false;
            if (two) {
                straddled |= at == 88;
                line += kind == 9 ? p.outside[pick(p.outside.size())]
                                  : p.doubles[pick(p.doubles.size())];
            } else if (kind <= 4) {
                line += p.single[pick(p.single.size())];
            } else if (kind == 5) {
                line += std::string(1, " .\\/:;>]@"[pick(9)]);
            } else {
                line += std::string(1, static_cast<char>('A' + pick(26)));
            }
        }
        return straddled;
    }

    // One of a few names, as both files write them.
    both name() {
        static const both names[] = {text("GAME01.LZH"),
                                     text("game01.lzh"),
                                     text("README.TXT"),
                                     text("A.TXT"),
                                     text("DATA.TXT"),
                                     text("V1.0A.LZH"),
                                     text("", hyou, ".TXT"),
                                     text("", kana_a, kana_re, ".LZH"),
                                     text("", yama, yama, ".DOC"),
                                     text("X.", katakana_a, "B"),
                                     text("", emoji, "E.TXT"),
                                     text("C:\\DL\\TERM32.LZH")};
        return names[pick(std::size(names))];
    }

    std::string line_end(const std::string& usual) {
        return pick(16) == 0 ? (usual == "\n" ? "\r\n" : "\n") : usual;
    }

    both log() {
        both log;
        if (pick(6) == 0)
            log += ch{"", bom};
        std::string end = pick(2) == 0 ? "\r\n" : "\n";
        std::size_t lines = pick(30);
        for (std::size_t l = 0; l < lines; ++l) {
            both line = text("96/12/18 20:31 ", pick(2) == 0 ? "UL  " : "DL  ");
            fill(line, line.sjis.size() + pick(6), false);
            line += name();
            fill(line, pick(4) == 0 ? 90 + pick(120) : pick(80), false);
            log += line;
            log += line_end(end);
        }
        return log;
    }

    // A list; `straddled` gets the lines (from 0) whose first piece ends
    // inside a double-byte character.
    both list(std::vector<std::size_t>& straddled) {
        both list;
        if (pick(6) == 0)
            list += ch{"", bom};
        std::string end = pick(2) == 0 ? "\r\n" : "\n";
        std::size_t lines = pick(30);
        for (std::size_t l = 0; l < lines; ++l) {
            both line;
            std::size_t kind = pick(8);
            bool cut = false;
            if (kind == 0) {
                cut = fill(line, pick(8), true); // short lines and headings
            } else if (kind == 1) {
                cut = fill(line, pick(100), true);
            } else {
                line += "0001";
                line += std::vector<ch>{ch{" ", " "}, kana_re, ch{"*", "*"}, yama}[pick(4)];
                fill(line, 23, true);
                line += name();
                cut = fill(line, pick(3) == 0 ? 85 + pick(40) : 24 + pick(64), true);
            }
            if (pick(20) == 0)
                line += std::string(1, pick(2) == 0 ? '\r' : '\0');
            // The first piece ends inside a character only when the line
            // goes on past it.
            if (cut && line.sjis.size() > 89)
                straddled.push_back(l);
            list += line;
            if (l + 1 < lines || pick(4) != 0)
                list += line_end(end);
        }
        if (pick(12) == 0)
            list += text("\x1A", "0001  96/11/02   48211 GAME01.LZH\r\n");
        return list;
    }

  private:
    std::mt19937 random_;
};

TEST(Utf8Random, ConvertedFilesGiveTheResultOfTheirShiftJisOriginals) {
    generator g(20261221);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::size_t> straddled;
        both log = g.log();
        both list = g.list(straddled);
        const ch marks[] = {kana_re, ch{"*", "*"}, kana_a, ch{" ", " "}};
        expect_same_as_original(log, list, marks[round % 4], straddled);
        if (HasFailure())
            break;
    }
}

} // namespace
