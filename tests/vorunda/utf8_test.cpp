// A message list in UTF-8 under -U: read as its Shift-JIS original would be,
// and drawn in UTF-8 with the list's own bytes. Whole runs in the test's
// process on the bytes of a list, once on a Shift-JIS list and once, with
// -U, on its UTF-8 form.
#include "stage_fixture.hpp"
#include "two_encodings.hpp"
#include "utf8_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using outcome = vorunda_test::run_outcome;

// The banner and a line on standard error, as a run whose tree goes to
// standard output prints them.
std::string says(const std::string& line) {
    return "\r\nVORUNDA v0.7\r\nvorunda: " + vorunda_test::memory_list + ": " + line + "\r\n";
}

outcome run_stages(const std::string& list, bool utf8, bool all = false) {
    std::vector<std::string> options;
    if (utf8)
        options.push_back("-U");
    if (all)
        options.push_back("-a");
    if (!options.empty())
        options.push_back("--");
    return vorunda_test::run_in_memory(list, options);
}

using testing_support::both;
using testing_support::ch;
using testing_support::repeat;
using testing_support::seen;

const ch kanji_yama{"\x8E\x52", "\xE5\xB1\xB1"};        // 山
const ch kana_re{"\xDA", "\xEF\xBE\x9A"};               // ﾚ, one byte in Shift-JIS
const ch wave_dash{"\x81\x60", "\xE3\x80\x9C"};         // 〜 U+301C
const ch fullwidth_tilde{"\x81\x60", "\xEF\xBD\x9E"};   // ～ U+FF5E, the same in CP932
const ch outside{"\x81\xAC", "\xF0\x9F\x98\x80"};       // 😀, seen as 〓
const ch circled_one{"\x87\x40", "\xE2\x91\xA0"};       // ①
const ch ideographic_space{"\x81\x40", "\xE3\x80\x80"}; //

std::string lf_only(std::string s) {
    for (std::size_t at = 0; (at = s.find("\r\n", at)) != std::string::npos;)
        s.erase(at, 1);
    return s;
}

const std::string bom = "\xEF\xBB\xBF";

// The UTF-8 run compared with the Shift-JIS one: the same status and
// messages, and the same tree once its characters are seen as CP932, with
// the row ends of the list's first line and the byte order mark it began
// with.
void expect_same_as_original(const both& list, bool all = false) {
    outcome plain = run_stages(list.sjis, false, all);
    outcome utf8 = run_stages(list.utf8, true, all);
    EXPECT_EQ(utf8.status, plain.status);
    EXPECT_EQ(utf8.console, plain.console);
    std::string tree = utf8.tree;
    bool has_bom = list.utf8.starts_with(bom);
    EXPECT_EQ(tree.starts_with(bom), has_bom && plain.status == 0);
    if (tree.starts_with(bom))
        tree.erase(0, bom.size());
    std::size_t lf = list.utf8.find('\n');
    bool crlf = lf != std::string::npos && lf > 0 && list.utf8[lf - 1] == '\r';
    EXPECT_EQ(seen(tree), crlf ? plain.tree : lf_only(plain.tree));
}

struct utf8_case {
    const char* name;
    both list;
};

void PrintTo(const utf8_case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8List : public ::testing::TestWithParam<utf8_case> {};

TEST_P(Utf8List, GivesTheTreeOfItsShiftJisOriginal) {
    expect_same_as_original(GetParam().list);
    expect_same_as_original(GetParam().list, true);
}

both message(unsigned number, unsigned parent, const both& subject, const std::string& end) {
    char head[32];
    std::snprintf(head, sizeof head, "  %u 12:00 %05u ", number, parent);
    both b;
    b += head;
    b.sjis += subject.sjis;
    b.utf8 += subject.utf8;
    b += end;
    return b;
}

both subject(std::initializer_list<ch> chars) {
    both b;
    for (const ch& c : chars)
        b += c;
    return b;
}

// 18 bytes before a subject: two spaces, "100 12:00 00000 ".
const both japanese = subject({kanji_yama, ideographic_space, kana_re, circled_one});

const utf8_case utf8_cases[] = {
    {"crlf_list", message(100, 0, japanese, "\r\n") + message(101, 100, japanese, "\r\n")},
    {"lf_list", message(100, 0, japanese, "\n") + message(101, 100, japanese, "\n")},
    {"byte_order_mark", both{"", bom} + message(100, 0, japanese, "\r\n")},
    // Only at the file's first byte is U+FEFF a byte order mark; after a CR
    // it is a character of the line, seen as 〓, and the line gives no number.
    {"byte_order_mark_after_a_carriage_return",
     both{"\r\x81\xAC", "\r" + bom} + message(100, 0, japanese, "\r\n")},
    {"wave_dash_and_fullwidth_tilde_kept",
     message(100, 0, subject({wave_dash, fullwidth_tilde}), "\r\n")},
    {"characters_outside_cp932", message(100, 0, subject({outside, outside, kanji_yama}), "\n")},
    // 18 + 31 * 2 = 80 bytes as seen, 18 + 31 * 3 in UTF-8: the line ends
    // the list at its newline.
    {"subject_of_80_bytes_as_seen",
     message(100, 0, repeat(kanji_yama, 31), "\r\n") + message(101, 100, japanese, "\r\n")},
    {"subject_of_79_bytes_as_seen",
     message(100, 0, repeat(kanji_yama, 30) + both{"x", "x"}, "\r\n") +
         message(101, 100, japanese, "\r\n")},
    // The rest of a long line seen as a message of its own.
    {"rest_of_a_long_line",
     message(100, 0, repeat(kanji_yama, 31), "7 rest\n") + message(101, 100, japanese, "\n")},
    {"no_final_newline", message(100, 0, japanese, "\r\n") + message(101, 100, japanese, "")},
    {"ctrl_z_ends_the_text",
     message(100, 0, japanese, "\r\n") + both{"\x1a", "\x1a"} + message(101, 100, japanese, "")},
    {"zero_byte_ends_a_text",
     message(100, 0, japanese + both{std::string(1, '\0'), std::string(1, '\0')} + japanese,
             "\r\n")},
    {"lost_reply_and_a_blank_line", message(100, 0, japanese, "\r\n") +
                                        message(102, 101, japanese, "\r\n") + both{"\r\n", "\r\n"} +
                                        message(103, 100, japanese, "\r\n")},
    {"carriage_returns_inside_a_line",
     message(100, 0, japanese + both{"\r", "\r"} + japanese, "\r\n")},
};

INSTANTIATE_TEST_SUITE_P(Cases, Utf8List, ::testing::ValuesIn(utf8_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A double-byte character that starts at the 80th byte as seen belongs whole
// to the line, which then holds 81 bytes; its rest starts after it. (The
// Shift-JIS original is cut inside the character.)
TEST(Utf8ListStraddle, ACharacterAtThe80thByteStaysWhole) {
    both first = message(100, 0, repeat(kanji_yama, 30) + both{"x", "x"} + both{}, "");
    // 18 + 60 + 1 = 79 bytes, then 山 at bytes 80 and 81, then "7 tail".
    std::string utf8 = first.utf8 + kanji_yama.utf8 + "7 tail\r\n";
    outcome o = run_stages(utf8, true);
    EXPECT_EQ(o.status, 0);
    const std::string branch = "\xE2\x94\xA3";
    std::string row1 = " " + branch + first.utf8.substr(2) + kanji_yama.utf8 + "\r\n";
    std::string row2 = " " + branch + "7 tail\r\n";
    EXPECT_EQ(o.tree, row1 + row2);
    EXPECT_EQ(o.console, says("line 1 is longer than 80 bytes, and its rest is read as a message "
                              "of its own (1 such line)"));
}

TEST(Utf8ListChecks, TextThatIsNotUtf8IsRefusedWithItsLine) {
    for (const std::string& list :
         {std::string("100 12:00 00000 a\r\n101 12:00 00100 \x8E\x52\r\n"),
          std::string("100 12:00 00000 a\r\n\r\n\x1a\xFF\n"), std::string("100 a\n\xE5\xB1")}) {
        outcome o = run_stages(list, true);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.tree, "");
    }
    EXPECT_EQ(run_stages("100 12:00 00000 a\r\n101 12:00 00100 \x8E\x52\r\n", true).console,
              says("line 2 is not UTF-8"));
    EXPECT_EQ(run_stages("1 a\n\n\n\x1a\xFF\n", true).console, says("line 4 is not UTF-8"));
}

// Random lists: lines of messages, replies and others, with characters of
// one and two bytes and characters outside CP932 anywhere, also at the 80th
// byte, give under -U the tree of their Shift-JIS originals. A line whose
// 80-byte piece ends inside a character is the one case where the two differ
// (the original is cut inside it); such lists are counted, not compared.
TEST(Utf8ListRandom, GivesTheTreeOfTheShiftJisOriginal) {
    std::mt19937 random(20261221);
    const ch pool[] = {kanji_yama, kana_re,     wave_dash,        fullwidth_tilde,
                       outside,    circled_one, ideographic_space};
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        both list;
        if (pick(8) == 0)
            list.utf8 += bom; // not seen: the original has none
        std::string end = pick(2) == 0 ? "\r\n" : "\n";
        std::size_t lines = 1 + pick(30);
        bool straddles = false;
        for (std::size_t l = 0; l < lines; ++l) {
            both line;
            std::size_t kind = pick(10);
            if (kind == 0) {
                line += pick(2) == 0 ? "" : "  ";
            } else {
                unsigned number = 100 + static_cast<unsigned>(l);
                unsigned parent = pick(3) == 0 ? 0 : 99 + static_cast<unsigned>(pick(l + 2));
                line = message(number, parent, both{}, "");
            }
            std::size_t length = line.sjis.size();
            std::size_t target = pick(4) == 0 ? 70 + pick(20) : pick(60);
            while (length < target) {
                if (pick(3) == 0) {
                    line += std::string(1, static_cast<char>('a' + pick(26)));
                    length += 1;
                } else {
                    const ch& c = pool[pick(std::size(pool))];
                    if (c.sjis.size() == 2 && length % 80 == 79)
                        straddles = true;
                    line += c;
                    length += c.sjis.size();
                }
            }
            list = list + line;
            if (l + 1 < lines || pick(4) != 0)
                list += end;
        }
        if (straddles)
            continue;
        SCOPED_TRACE("round " + std::to_string(round));
        expect_same_as_original(list, round % 2 == 1);
        ++compared;
    }
    EXPECT_GT(compared, 200);
}

} // namespace
