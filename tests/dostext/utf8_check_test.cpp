// The check that a text is UTF-8, over the text whole and cut into blocks at
// every place, and the quick look for a file read as Shift-JIS.
#include "printable.hpp"
#include "utf8_view.hpp"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <iconv.h>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::span<const unsigned char> span_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

struct outcome {
    bool valid;
    std::uint64_t line;
    std::uint64_t offset;
    bool multibyte;
    bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
    return os << (o.valid ? "valid" : "invalid") << " line " << o.line << " offset " << o.offset
              << (o.multibyte ? " multibyte" : "");
}

// Checks `text` handed over in the blocks that begin at `cuts`, counting
// lines or not.
outcome check(const std::string& text, const std::vector<std::size_t>& cuts,
              bool count_lines = true) {
    dos::utf8_check c(count_lines);
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(text.size());
    for (std::size_t to : ends) {
        if (!c.feed(span_of(text).subspan(from, to - from)))
            break;
        from = to;
    }
    bool valid = c.finish();
    EXPECT_EQ(valid, !c.failed());
    return {valid, valid ? 0 : c.line(), valid ? 0 : c.offset(), c.multibyte()};
}

struct check_case {
    const char* name;
    std::string text;
    bool valid;
    std::uint64_t line;   // of the first invalid byte
    std::uint64_t offset; // of the sequence that it breaks
};

void PrintTo(const check_case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Check : public testing::TestWithParam<check_case> {};

// Every case whole, in blocks of every size, and cut in two at every place:
// the outcome is the same.
TEST_P(Utf8Check, FindsTheFirstInvalidByteInAnyBlocks) {
    const check_case& c = GetParam();
    outcome whole = check(c.text, {});
    EXPECT_EQ(whole.valid, c.valid);
    EXPECT_EQ(whole.line, c.line);
    EXPECT_EQ(whole.offset, c.offset);
    for (std::size_t block = 1; block < c.text.size(); ++block) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = block; at < c.text.size(); at += block)
            cuts.push_back(at);
        EXPECT_EQ(check(c.text, cuts), whole) << "blocks of " << block;
    }
    for (std::size_t at = 0; at <= c.text.size(); ++at)
        EXPECT_EQ(check(c.text, {at, at}), whole) << "cut at " << at;
}

std::string lines(std::size_t n, const std::string& line) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += line;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Valid, Utf8Check,
    testing::Values(check_case{"empty", "", true, 0, 0},
                    check_case{"ascii", "0001  96/11/02 GAME.LZH\r\n\x1A\0\x7F"s, true, 0, 0},
                    check_case{"japanese", "0001ﾚ 96/11/02 シューティングゲーム\n", true, 0, 0},
                    check_case{"bom", "\xEF\xBB\xBF", true, 0, 0},
                    // The lowest and highest code point of each length, and
                    // those next to the surrogates.
                    check_case{"limits",
                               "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                               "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                               true, 0, 0},
                    check_case{"outside_cp932", "😀é①\n", true, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Invalid, Utf8Check,
    testing::Values(check_case{"shift_jis", "\x82\xA0\x82\xA2", false, 1, 0},
                    check_case{"lone_continuation", "ab\x80", false, 1, 2},
                    check_case{"overlong_two", "a\xC0\x80", false, 1, 1},
                    check_case{"overlong_two_c1", "a\xC1\xBF", false, 1, 1},
                    check_case{"overlong_three", "a\xE0\x80\x80", false, 1, 1},
                    check_case{"overlong_three_high", "a\xE0\x9F\xBF", false, 1, 1},
                    check_case{"overlong_four", "a\xF0\x80\x80\x80", false, 1, 1},
                    check_case{"overlong_four_high", "a\xF0\x8F\xBF\xBF", false, 1, 1},
                    check_case{"surrogate_low", "a\xED\xA0\x80", false, 1, 1},
                    check_case{"surrogate_high", "a\xED\xBF\xBF", false, 1, 1},
                    check_case{"above_10ffff", "a\xF4\x90\x80\x80", false, 1, 1},
                    check_case{"lead_f5", "a\xF5\x80\x80\x80", false, 1, 1},
                    check_case{"byte_fe", "a\xFE", false, 1, 1},
                    check_case{"byte_ff", "a\xFF", false, 1, 1},
                    check_case{"cut_by_the_end", "a\nb\xE3\x81", false, 2, 3},
                    check_case{"cut_by_the_end_four", "\xF0\x9F\x98", false, 1, 0},
                    check_case{"cut_by_ascii",
                               "\xE3\x81"
                               "A",
                               false, 1, 0},
                    check_case{"cut_by_a_newline", "a\n\xE3\x81\nb", false, 2, 2},
                    // A character broken by a long run of ASCII whose bytes after it would
                    // complete it.
                    check_case{"broken_by_long_ascii",
                               "a\n\xE3" + std::string(32, 'x') + "\x81\x82", false, 2, 2},
                    check_case{"continuation_missing_in_four", "\xF0\x9F\x98\xC3\xA9", false, 1, 0},
                    check_case{"third_line", "a\r\nb\r\n\xFF\r\n", false, 3, 6},
                    check_case{"right_after_a_newline", "abc\n\x80", false, 2, 4},
                    check_case{"after_valid_multibyte", "漢字\n漢\xE5\xAD", false, 2, 10},
                    // Long lines of ASCII and of Japanese, the bad byte on line 101.
                    check_case{"after_many_lines",
                               lines(50, "0001  96/11/02   48211 GAME01.LZH   xyz\r\n") +
                                   lines(50, "0002ﾚ 96/11/02 シューティングゲーム\n") + "ok \xC0",
                               false, 101, 50 * 41 + 50 * 48 + 3}),
    [](const auto& info) { return std::string(info.param.name); });

// What the C library's own decoder, iconv from UTF-8 to UTF-32 (`cd`), says
// of `text`: whether it takes it whole, and where it stops when not.
struct iconv_verdict {
    bool valid;
    std::size_t stop;
};

iconv_verdict as_iconv_decodes(iconv_t cd, std::string text) {
    std::string out(text.size() * 4, '\0'); // four bytes a character at most
    char* in_p = text.data();
    std::size_t in_left = text.size();
    char* out_p = out.data();
    std::size_t out_left = out.size();
    bool valid = iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return {valid, static_cast<std::size_t>(in_p - text.data())};
}

// Random texts, mostly UTF-8, against the C library's own decoder: where
// iconv stops, from UTF-8 to UTF-32, is where the check finds the first
// invalid byte, and the check's result is the same in random blocks.
TEST(Utf8Check, AgreesWithIconvOnRandomText) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    const std::vector<std::string> pool = {"a", "\n", "\r\n", "漢", "ﾚ", "😀", "é", "\xEF\xBB\xBF"};
    std::mt19937 random(8);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        std::size_t chars = random() % 120;
        for (std::size_t i = 0; i < chars; ++i) {
            if (random() % 40 == 0)
                text += static_cast<char>(0x80 + random() % 0x80); // any high byte
            else
                text += pool[random() % pool.size()];
        }
        if (random() % 4 == 0 && !text.empty())
            text.pop_back(); // perhaps cut a character at the end

        auto [valid, at] = as_iconv_decodes(cd, text);
        std::uint64_t line =
            1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + at, '\n'));

        std::vector<std::size_t> cuts;
        for (std::size_t c = random() % 7 + 1; c < text.size(); c += random() % 7 + 1)
            cuts.push_back(c);
        outcome got = check(text, cuts);
        ASSERT_EQ(got.valid, valid) << testing_support::printable(text);
        if (!valid) {
            ASSERT_EQ(got.offset, at) << testing_support::printable(text);
            ASSERT_EQ(got.line, line) << testing_support::printable(text);
        }
        ASSERT_EQ(got, check(text, {})) << testing_support::printable(text);
    }
    iconv_close(cd);
}

// Every string of one or two bytes, every one of three that begins with a
// lead byte of three or four bytes,
// and four-byte strings from each lead byte with the bytes around the limits
// after it: the check says what iconv says, and where.
TEST(Utf8Check, AgreesWithIconvOnEveryShortString) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    auto expect_as_iconv = [&](const std::string& text) {
        iconv_verdict want = as_iconv_decodes(cd, text);
        outcome got = check(text, {});
        if (got.valid != want.valid || (!want.valid && got.offset != want.stop)) {
            ADD_FAILURE() << testing_support::printable(text) << ": " << got;
            return false;
        }
        return true;
    };
    std::vector<unsigned char> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                        0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF4, 0xFF};
    std::string s(4, '\0');
    bool ok = true;
    for (unsigned a = 0; a < 256 && ok; ++a) {
        s.assign(1, static_cast<char>(a));
        ok = expect_as_iconv(s);
        for (unsigned b = 0; b < 256 && ok; ++b) {
            s.assign({static_cast<char>(a), static_cast<char>(b)});
            ok = expect_as_iconv(s);
            for (unsigned c = 0; c < 256 && ok && a >= 0xE0; ++c) {
                s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                ok = expect_as_iconv(s);
                for (unsigned char d : edges) {
                    if (a < 0xF0 || !ok || (c != 0x80 && c != 0xBF && c != 0x41))
                        break;
                    s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                              static_cast<char>(d)});
                    ok = expect_as_iconv(s);
                }
            }
        }
    }
    iconv_close(cd);
}

// The check without lines takes long runs of whole chunks by the classes of
// their bytes. On long random texts, mostly UTF-8, with one damage or none
// anywhere (every kind of broken sequence, at every place in a chunk, also
// at the ends of the blocks), and in blocks of every kind, it finds what the
// check with lines finds: whether the text is UTF-8, where it stops, and
// whether a multi-byte character came before.
TEST(Utf8Check, WithoutLinesAgreesWithTheCheckWithLines) {
    const std::vector<std::string> pool = {"a",
                                           " ",
                                           "\n",
                                           "漢",
                                           "ｱ",
                                           "😀",
                                           "é",
                                           "\xEF\xBB\xBF",
                                           "\xE0\xA0\x80",
                                           "\xED\x9F\xBF",
                                           "\xF0\x90\x80\x80",
                                           "\xF4\x8F\xBF\xBF",
                                           "\xC2\x80",
                                           "\xEF\xBF\xBF"};
    // Sequences that break the rules: an overlong form or a surrogate after
    // each of the lead bytes with rules of their own, bytes that begin
    // nothing, a continuation byte too many, a sequence cut short.
    const std::vector<std::string> damage = {"\xE0\x9F\xBF",
                                             "\xED\xA0\x80",
                                             "\xF0\x8F\xBF\xBF",
                                             "\xF4\x90\x80\x80",
                                             "\xC0\xAF",
                                             "\xC1\xBF",
                                             "\xF5\x80\x80\x80",
                                             "\xFF",
                                             "\x80",
                                             "\xE6\xBC\xA2\x80",
                                             "\xE6\xBC",
                                             "\xF0\x9F\x98",
                                             "\xC3",
                                             "\xE6"
                                             "a"};
    std::mt19937 random(64);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        std::size_t chars = 1 + random() % 600;
        for (std::size_t i = 0; i < chars; ++i)
            text +=
                random() % 3 == 0 ? std::string(random() % 70, 'x') : pool[random() % pool.size()];
        if (random() % 4 != 0) {
            std::size_t at = random() % (text.size() + 1);
            while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                ++at; // between two characters
            text.insert(at, damage[random() % damage.size()]);
        }
        std::vector<std::size_t> cuts;
        if (random() % 2 == 0) {
            for (std::size_t c = random() % 300 + 1; c < text.size(); c += random() % 300 + 1)
                cuts.push_back(c);
        }
        outcome with_lines = check(text, cuts);
        outcome quick = check(text, cuts, false);
        ASSERT_EQ(quick.valid, with_lines.valid) << testing_support::printable(text);
        ASSERT_EQ(quick.offset, with_lines.offset) << testing_support::printable(text);
        ASSERT_EQ(quick.multibyte, with_lines.multibyte) << testing_support::printable(text);
    }
}

TEST(Utf8Check, StaysFailedAfterTheFirstInvalidByte) {
    dos::utf8_check c;
    EXPECT_TRUE(c.feed(span_of("a\nb")));
    EXPECT_FALSE(c.feed(span_of("\xFF\n")));
    EXPECT_FALSE(c.feed(span_of("\n\n\x80")));
    EXPECT_FALSE(c.finish());
    EXPECT_EQ(c.line(), 2u);
    EXPECT_EQ(c.offset(), 3u);
}

// The quick look, without lines: whether a file read as Shift-JIS is UTF-8
// with a multi-byte character in it.
struct look_case {
    const char* name;
    std::string text;
    bool utf8;
    bool multibyte;
};

void PrintTo(const look_case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Look : public testing::TestWithParam<look_case> {};

TEST_P(Utf8Look, TellsUtf8WithMultibyteFromTheRest) {
    const look_case& c = GetParam();
    dos::utf8_check look(false);
    bool fed = true;
    for (std::size_t at = 0; at < c.text.size() && fed; at += 4096)
        fed =
            look.feed(span_of(c.text).subspan(at, std::min<std::size_t>(4096, c.text.size() - at)));
    EXPECT_EQ(look.finish(), c.utf8);
    EXPECT_EQ(look.multibyte(), c.multibyte);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Look,
    testing::Values(
        look_case{"ascii", lines(1000, "0001  96/11/02   48211 GAME01.LZH\r\n"), true, false},
        look_case{"one_kana_at_the_end", lines(1000, "0001  GAME01.LZH\r\n") + "ｱ", true, true},
        look_case{"kanji_amid_ascii",
                  lines(1000, "0001  GAME01.LZH\r\n") + "漢" + lines(1000, "0001  GAME01.LZH\r\n"),
                  true, true},
        look_case{"bom_only", "\xEF\xBB\xBF", true, true},
        // 0001ﾚ GAME01.LZH シューティング in Shift-JIS: ﾚ is DA, a lead byte
        // that the space after it does not continue.
        look_case{"shift_jis", "0001\xDA GAME01.LZH \x83\x56\x83\x85\x81\x5B\r\n", false, false},
        look_case{"shift_jis_after_utf8", "漢\n" + lines(1000, "x") + "\x82\xA0", false, true},
        look_case{"empty", "", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
