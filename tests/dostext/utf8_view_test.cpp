// UTF-8 lines seen as CP932: the view, the pieces a reader cuts from it, the
// character at a column, and the way back from each to the line's bytes.
#include "printable.hpp"
#include "text_forms.hpp"
#include "utf8_view.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <iconv.h>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using dos::line_end;
using dos::view_span;

std::span<const unsigned char> span_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string text_of(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

dos::cp932_converter& converter() {
    static std::unique_ptr<dos::cp932_converter> c = dos::cp932_converter::open();
    if (c == nullptr)
        ADD_FAILURE() << "the C library has no CP932";
    return *c;
}

// The UTF-8 bytes of a span of the line.
std::string utf8_of(const dos::line_view& v, const view_span& s) {
    return text_of(v.utf8().subspan(s.utf8, s.utf8_size));
}

std::string view_of(const dos::line_view& v, const view_span& s) {
    return text_of(v.view().subspan(s.view, s.view_size));
}

struct view_case {
    const char* name;
    std::string line;
    bool file_start;
    std::string view;
    line_end end;
};

void PrintTo(const view_case& c, std::ostream* os) {
    *os << c.name << ": '" << testing_support::printable(c.line) << "'";
}

class LineView : public testing::TestWithParam<view_case> {};

TEST_P(LineView, SeesEachCharacterAsItsCp932Form) {
    const view_case& c = GetParam();
    dos::line_view v(converter());
    ASSERT_TRUE(v.assign(span_of(c.line), c.file_start));
    EXPECT_EQ(testing_support::printable(text_of(v.view())), testing_support::printable(c.view));
    EXPECT_EQ(v.view().data()[v.view().size()], 0) << "the view is not terminated";
    EXPECT_EQ(v.end(), c.end);
    EXPECT_EQ(text_of(v.utf8()), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineView,
    testing::Values(
        view_case{"ascii", "0001  96/11/02 GAME.LZH\n", false, "0001  96/11/02 GAME.LZH\n",
                  line_end::lf},
        // あいう, 82 A0 82 A2 82 A4
        view_case{"kana", "あいう\n", false, "\x82\xA0\x82\xA2\x82\xA4\n", line_end::lf},
        // 漢字, 8A BF 8E 9A
        view_case{"kanji", "漢字", false, "\x8A\xBF\x8E\x9A", line_end::none},
        // ﾚ U+FF9A, three bytes in UTF-8, one in CP932
        view_case{"half_width_katakana", "0001ﾚ x\n", false, "0001\xDA x\n", line_end::lf},
        // 〜 U+301C and ～ U+FF5E: glibc gives 81 60 for both
        view_case{"wave_dash_and_fullwidth_tilde", "〜～", false, "\x81\x60\x81\x60",
                  line_end::none},
        // glibc's CP932 has ① (87 40) and gives ¥ as the byte 5C
        view_case{"nec_special_and_yen", "①¥", false, "\x87\x40\x5C", line_end::none},
        // Characters that CP932 cannot hold: 😀 (four bytes), é, ¦, a byte
        // order mark inside a line, and a tag character, for which glibc gives
        // no bytes at all: each is 〓.
        view_case{"outside_cp932", "a😀é¦\xEF\xBB\xBF\xF3\xA0\x81\x81z", false,
                  "a\x81\xAC\x81\xAC\x81\xAC\x81\xAC\x81\xAC"
                  "z",
                  line_end::none},
        view_case{"bom_at_file_start",
                  "\xEF\xBB\xBF"
                  "0001 漢\r\n",
                  true, "0001 \x8A\xBF\n", line_end::crlf},
        view_case{"bom_elsewhere",
                  "\xEF\xBB\xBF"
                  "0001\n",
                  false,
                  "\x81\xAC"
                  "0001\n",
                  line_end::lf},
        view_case{"crlf_is_one_newline", "ab\r\n", false, "ab\n", line_end::crlf},
        view_case{"lone_cr_is_a_character", "a\rb\r", false, "a\rb\r", line_end::none},
        view_case{"cr_before_crlf", "a\r\r\n", false, "a\r\n", line_end::crlf},
        view_case{"only_crlf", "\r\n", false, "\n", line_end::crlf},
        view_case{"empty", "", false, "", line_end::none},
        view_case{"zero_byte", "a\0b\n"s, false, "a\0b\n"s, line_end::lf},
        // A long ASCII run among double-byte characters, copied 8 bytes at a
        // time up to the first of them.
        view_case{"long_ascii_runs", "0123456789abcdefghij漢0123456789abcdefghij\n", false,
                  "0123456789abcdefghij\x8A\xBF"
                  "0123456789abcdefghij\n",
                  line_end::lf}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineView, RefusesBytesThatAreNotUtf8) {
    dos::line_view v(converter());
    for (std::string bad : {"a\x82\xA0"s, "\xE3\x81"s, "\xC0\x80"s, "\xED\xA0\x80\n"s}) {
        EXPECT_FALSE(v.assign(span_of(bad))) << testing_support::printable(bad);
        EXPECT_TRUE(v.view().empty());
        EXPECT_TRUE(v.utf8().empty());
    }
    std::string good = "ok\n";
    EXPECT_TRUE(v.assign(span_of(good)));
    EXPECT_EQ(text_of(v.view()), "ok\n");
}

// A view of the start of a line: at least the bytes wanted, the character
// at a column among them, and the rest on demand, also when the rest turns
// out not to be UTF-8.
TEST(LineView, ConvertsOnlyWhatIsWantedUntilMoreIsAsked) {
    dos::line_view v(converter());
    std::string line = "0001ﾚ 96/11/02 GAME01.LZH   シューティングゲーム\r\n";
    dos::line_view whole(converter());
    ASSERT_TRUE(whole.assign(span_of(line)));
    for (std::size_t want : {0u, 1u, 5u, 23u, 30u, 33u, 40u}) {
        ASSERT_TRUE(v.assign(span_of(line), false, want));
        EXPECT_GE(v.view().size(), want);
        EXPECT_LT(v.view().size(), want + 8) << "converted far beyond what was wanted";
        EXPECT_FALSE(v.whole());
        EXPECT_EQ(text_of(v.view()), text_of(whole.view()).substr(0, v.view().size()));
        EXPECT_EQ(v.view().data()[v.view().size()], 0);
        if (v.view().size() > 4) {
            EXPECT_EQ(utf8_of(v, v.char_at(4)), "ﾚ");
        }
        ASSERT_TRUE(v.more());
        EXPECT_TRUE(v.whole());
        EXPECT_EQ(text_of(v.view()), text_of(whole.view()));
    }
    ASSERT_TRUE(v.assign(span_of(line), false, whole.view().size()));
    EXPECT_TRUE(v.whole());
    ASSERT_TRUE(v.assign(span_of(line), false, 30));
    view_span piece = v.first_piece(89);
    EXPECT_TRUE(v.whole());
    EXPECT_EQ(utf8_of(v, piece), line);

    std::string bad_tail = "0001  GAME.LZH \xE3\x81\n";
    ASSERT_TRUE(v.assign(span_of(bad_tail), false, 10));
    EXPECT_EQ(text_of(v.view()).substr(0, 10), "0001  GAME");
    EXPECT_FALSE(v.more());
    EXPECT_TRUE(v.view().empty());
}

TEST(LineView, BomIsNotSeenButStaysInTheBytes) {
    dos::line_view v(converter());
    std::string line = "\xEF\xBB\xBF"
                       "0001ﾚ\n";
    ASSERT_TRUE(v.assign(span_of(line), true));
    EXPECT_EQ(v.bom(), 3u);
    EXPECT_EQ(text_of(v.view()), "0001\xDA\n");
    view_span piece = v.first_piece(89);
    EXPECT_EQ(utf8_of(v, piece), "0001ﾚ\n");
    view_span mark = v.char_at(4);
    EXPECT_EQ(mark.utf8, 7u);
    EXPECT_EQ(utf8_of(v, mark), "ﾚ");

    std::string only_bom = "\xEF\xBB\xBF";
    ASSERT_TRUE(v.assign(span_of(only_bom), true));
    EXPECT_EQ(v.bom(), 3u);
    EXPECT_TRUE(v.view().empty());
    EXPECT_EQ(v.first_piece(89).view_size, 0u);
}

// The character that holds view byte k, and the replacement of it in the
// line's bytes, as the marker replaces the character at its mark column.
struct column_case {
    const char* name;
    std::string line;
    std::size_t k;
    view_span expected;
    std::string replaced; // the line with that character replaced by "*"
};

void PrintTo(const column_case& c, std::ostream* os) {
    *os << c.name;
}

class CharAt : public testing::TestWithParam<column_case> {};

TEST_P(CharAt, FindsTheCharacterAndItsBytes) {
    const column_case& c = GetParam();
    dos::line_view v(converter());
    ASSERT_TRUE(v.assign(span_of(c.line)));
    view_span got = v.char_at(c.k);
    EXPECT_EQ(got.utf8, c.expected.utf8);
    EXPECT_EQ(got.utf8_size, c.expected.utf8_size);
    EXPECT_EQ(got.view, c.expected.view);
    EXPECT_EQ(got.view_size, c.expected.view_size);
    ASSERT_LE(got.utf8 + got.utf8_size, c.line.size());
    std::string replaced =
        c.line.substr(0, got.utf8) + "*" + c.line.substr(got.utf8 + got.utf8_size);
    EXPECT_EQ(replaced, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharAt,
    testing::Values(
        column_case{"ascii", "0001  96/11/02\n", 4, {4, 1, 4, 1}, "0001* 96/11/02\n"},
        column_case{"half_width_mark", "0001ﾚ 96/11/02\n", 4, {4, 3, 4, 1}, "0001* 96/11/02\n"},
        // A double-byte character at view bytes 3-4, 4-5 and 5-6.
        column_case{"double_byte_ends_at_column", "000漢 x\n", 4, {3, 3, 3, 2}, "000* x\n"},
        column_case{"double_byte_begins_at_column", "0001漢 x\n", 4, {4, 3, 4, 2}, "0001* x\n"},
        column_case{"double_byte_after_column", "00012漢\n", 4, {4, 1, 4, 1}, "0001*漢\n"},
        // ライブラリ一覧: ラ is view bytes 0-1, イ 2-3, ブ 4-5.
        column_case{"heading", "ライブラリ一覧\n", 4, {6, 3, 4, 2}, "ライ*ラリ一覧\n"},
        column_case{"after_multibyte_characters", "ﾚ漢ﾚﾚ0001\n", 4, {9, 3, 4, 1}, "ﾚ漢ﾚ*0001\n"},
        column_case{"outside_cp932", "00😀漢\n", 3, {2, 4, 2, 2}, "00*漢\n"},
        column_case{"newline", "0001\r\n", 4, {4, 2, 4, 1}, "0001*"}),
    [](const auto& info) { return std::string(info.param.name); });

struct piece_case {
    const char* name;
    std::string line;
    std::size_t n;
    std::vector<std::string> pieces; // their UTF-8 bytes
    std::vector<std::size_t> views;  // their sizes in the view
};

void PrintTo(const piece_case& c, std::ostream* os) {
    *os << c.name;
}

std::string x(std::size_t n) {
    return std::string(n, 'x');
}

class Pieces : public testing::TestWithParam<piece_case> {};

TEST_P(Pieces, CutTheViewAndMapBack) {
    const piece_case& c = GetParam();
    dos::line_view v(converter());
    ASSERT_TRUE(v.assign(span_of(c.line)));
    std::vector<std::string> pieces;
    std::vector<std::size_t> views;
    for (view_span p = v.first_piece(c.n); p.view_size != 0; p = v.next_piece(p, c.n)) {
        pieces.push_back(utf8_of(v, p));
        views.push_back(p.view_size);
        ASSERT_LE(pieces.size(), c.line.size()) << "the pieces do not end";
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(views, c.views);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pieces,
    testing::Values(
        // 漢 at view bytes 78-79, 79-80 and 80-81 of an 80-byte cut: the one
        // that straddles the cut belongs to the first piece, 81 bytes.
        piece_case{"kanji_ends_at_80",
                   x(78) + "漢" + x(5) + "\n",
                   80,
                   {x(78) + "漢", x(5) + "\n"},
                   {80, 6}},
        piece_case{"kanji_straddles_80",
                   x(79) + "漢" + x(5) + "\n",
                   80,
                   {x(79) + "漢", x(5) + "\n"},
                   {81, 6}},
        piece_case{"kanji_begins_at_80",
                   x(80) + "漢" + x(5) + "\n",
                   80,
                   {x(80), "漢" + x(5) + "\n"},
                   {80, 8}},
        // The same at 89, and with 😀, seen as the two bytes of 〓.
        piece_case{"kanji_ends_at_89", x(87) + "漢\r\n", 89, {x(87) + "漢", "\r\n"}, {89, 1}},
        piece_case{"kanji_straddles_89", x(88) + "漢\r\n", 89, {x(88) + "漢", "\r\n"}, {90, 1}},
        piece_case{"outside_straddles_89", x(88) + "😀" + "y\n", 89, {x(88) + "😀", "y\n"}, {90, 2}},
        piece_case{"kanji_begins_at_89", x(89) + "漢\n", 89, {x(89), "漢\n"}, {89, 3}},
        // ﾚ is one byte of the view and three of UTF-8: no straddling.
        piece_case{"half_width_at_the_cut", x(79) + "ﾚﾚ\n", 80, {x(79) + "ﾚ", "ﾚ\n"}, {80, 2}},
        // A line of exactly n bytes before its newline: the newline is a piece
        // of its own, with both bytes of a CR LF.
        piece_case{"newline_alone", x(80) + "\r\n", 80, {x(80), "\r\n"}, {80, 1}},
        piece_case{"crlf_counts_one", x(79) + "\r\n", 80, {x(79) + "\r\n"}, {80}},
        piece_case{"many_pieces", "漢漢漢漢漢", 3, {"漢漢", "漢漢", "漢"}, {4, 4, 2}},
        piece_case{"empty", "", 80, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Random lines of every kind of character: the pieces are whole characters
// that together make the line, each of n bytes, or n + 1 when a double-byte
// character begins at its last byte, but for the last piece.
TEST(Pieces, CoverTheLineInWholeCharacters) {
    const std::vector<std::string> pool = {"a", " ", "\r", "漢", "あ", "ﾚ", "😀", "é", "〜", "①"};
    std::mt19937 random(18);
    dos::line_view v(converter());
    for (int round = 0; round < 2000; ++round) {
        std::string line;
        std::size_t chars = random() % 200;
        for (std::size_t i = 0; i < chars; ++i)
            line += pool[random() % pool.size()];
        int end = static_cast<int>(random() % 3);
        line += end == 0 ? "" : end == 1 ? "\n" : "\r\n";
        ASSERT_TRUE(v.assign(span_of(line)));
        std::string view_whole = text_of(v.view());
        for (std::size_t n : {1u, 2u, 3u, 80u, 89u}) {
            // Half of the time the pieces begin on a view of the line's start,
            // and half of the time on a view told the size of the first piece
            // (which it then notes as it converts).
            std::size_t want = random() % 2 == 0 ? random() % 100 : dos::line_view::whole_line;
            ASSERT_TRUE(v.assign(span_of(line), false, want, random() % 2 == 0 ? n : 0));
            std::string utf8;
            std::string view;
            view_span p = v.first_piece(n);
            for (; p.view_size != 0; p = v.next_piece(p, n)) {
                ASSERT_EQ(p.utf8, utf8.size());
                ASSERT_EQ(p.view, view.size());
                view_span first = v.char_at(p.view);
                ASSERT_EQ(first.view, p.view) << "a piece begins inside a character";
                ASSERT_EQ(first.utf8, p.utf8);
                utf8 += utf8_of(v, p);
                view += view_of(v, p);
                bool last = view.size() == v.view().size();
                if (p.view_size == n + 1) {
                    view_span straddling = v.char_at(p.view + n - 1);
                    EXPECT_EQ(straddling.view, p.view + n - 1);
                    EXPECT_EQ(straddling.view_size, 2u);
                } else if (!last) {
                    EXPECT_EQ(p.view_size, n) << testing_support::printable(line);
                } else {
                    EXPECT_LE(p.view_size, n);
                }
            }
            EXPECT_EQ(p.utf8, line.size());
            EXPECT_EQ(utf8, line);
            EXPECT_EQ(view, view_whole);
        }
    }
}

std::string bytes_of(const dos::cp932_char& c) {
    return std::string(reinterpret_cast<const char*>(c.bytes), c.size);
}

// Code points from the Japanese blocks, half of them, and from everywhere.
char32_t random_code(std::mt19937& random) {
    static const char32_t blocks[][2] = {
        {0x20, 0x7E}, {0x3000, 0x30FF}, {0x4E00, 0x9FFF}, {0xFF00, 0xFFEF}, {0x2000, 0x27FF}};
    char32_t c;
    do {
        if (random() % 2 == 0) {
            const auto& b = blocks[random() % std::size(blocks)];
            c = b[0] + static_cast<char32_t>(random() % (b[1] - b[0] + 1));
        } else {
            c = static_cast<char32_t>(random() % 0x110000);
        }
    } while (c >= 0xD800 && c <= 0xDFFF);
    return c;
}

TEST(Cp932Converter, GivesWhatIconvGivesForEachCharacter) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::mt19937 random(932);
    for (int i = 0; i < 20000; ++i) {
        char32_t c = random_code(random);
        std::string expected = testing_support::cp932_form(cd, testing_support::utf8_of(c));
        // The first time from iconv, the second from what was kept.
        EXPECT_EQ(testing_support::printable(bytes_of(converter().form(c))),
                  testing_support::printable(expected))
            << std::hex << "U+" << static_cast<unsigned>(c);
        EXPECT_EQ(bytes_of(converter().form(c)), expected);
    }
    iconv_close(cd);
}

TEST(Cp932Converter, ViewOfRandomLinesIsTheFormsOfTheirCharacters) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::mt19937 random(1932);
    dos::line_view v(converter());
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        std::string expected;
        std::size_t chars = random() % 60;
        for (std::size_t k = 0; k < chars; ++k) {
            char32_t c = random_code(random);
            if (c == '\n')
                continue;
            std::string utf8 = testing_support::utf8_of(c);
            line += utf8;
            expected += testing_support::cp932_form(cd, utf8);
        }
        ASSERT_TRUE(v.assign(span_of(line)));
        ASSERT_EQ(testing_support::printable(text_of(v.view())),
                  testing_support::printable(expected));
    }
    iconv_close(cd);
}

TEST(Cp932Converter, CodePointsThatAreNotCharactersAreGetaMarks) {
    for (char32_t c :
         {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}})
        EXPECT_EQ(bytes_of(converter().form(c)), "\x81\xAC");
}

TEST(Cp932Converter, OpeningAConversionTheLibraryLacksFailsCleanly) {
    errno = 0;
    EXPECT_EQ(dos::cp932_converter::open_as("NO-SUCH-CHARSET-932"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// A character set whose ASCII is not ASCII: the view then asks for every
// character, ASCII too, and keeps the line end as one newline.
TEST(Cp932Converter, AsciiThatIconvChangesIsLookedUp) {
    auto ebcdic = dos::cp932_converter::open_as("IBM037");
    ASSERT_NE(ebcdic, nullptr);
    dos::line_view v(*ebcdic);
    std::string line = "AB 0123456789\r\n";
    ASSERT_TRUE(v.assign(span_of(line)));
    EXPECT_EQ(testing_support::printable(text_of(v.view())),
              "\\xC1\\xC2@\\xF0\\xF1\\xF2\\xF3\\xF4\\xF5\\xF6\\xF7\\xF8\\xF9\\x0A");
    view_span p = v.first_piece(4);
    EXPECT_EQ(utf8_of(v, p), "AB 0");
    EXPECT_EQ(v.char_at(13).utf8_size, 2u);
}

TEST(FirstChar, DecodesOneWholeCharacter) {
    struct row {
        std::string bytes;
        char32_t code;
        std::size_t size;
    };
    for (const row& r : std::vector<row>{{"*", '*', 1},
                                         {"ﾚ", 0xFF9A, 3},
                                         {"ﾚx", 0xFF9A, 3},
                                         {"😀", 0x1F600, 4},
                                         {"\xEF\xBE", 0, 0},
                                         {"\x82\xA0", 0, 0},
                                         {"", 0, 0}}) {
        dos::utf8_char c = dos::first_char(span_of(r.bytes));
        EXPECT_EQ(c.code, r.code) << testing_support::printable(r.bytes);
        EXPECT_EQ(c.size, r.size) << testing_support::printable(r.bytes);
    }
}

TEST(Bom, IsRecognisedOnlyWhole) {
    EXPECT_EQ(dos::bom_size(span_of("\xEF\xBB\xBF")), 3u);
    EXPECT_EQ(dos::bom_size(span_of("\xEF\xBB\xBF"
                                    "0001")),
              3u);
    EXPECT_EQ(dos::bom_size(span_of("\xEF\xBB")), 0u);
    EXPECT_EQ(dos::bom_size(span_of("0001\xEF\xBB\xBF")), 0u);
    EXPECT_EQ(dos::bom_size(span_of("")), 0u);
}

} // namespace
