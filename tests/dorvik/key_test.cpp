// The name_key that extract_name takes out of a line of free text.
#include "key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using dorvik::extract_name;
using dorvik::key_size;

struct key_case {
    const char* what;
    std::string text;
    std::optional<std::string> key; // nullopt: the text gives no key
};

void PrintTo(const key_case& c, std::ostream* os) {
    *os << c.what;
}

// The key buffer with guard bytes behind it, so that a write past its 20
// bytes shows.
struct guarded_key {
    unsigned char key[key_size];
    unsigned char guard[32];
};

constexpr unsigned char untouched = 0xEE;

class ExtractName : public ::testing::TestWithParam<key_case> {};

TEST_P(ExtractName, TakesTheKeyOutOfTheText) {
    const key_case& c = GetParam();
    std::vector<unsigned char> text(c.text.begin(), c.text.end());
    text.push_back(0);
    guarded_key buf;
    std::memset(&buf, untouched, sizeof buf);

    unsigned char* result = extract_name(buf.key, text.data());

    if (c.key) {
        ASSERT_EQ(result, buf.key);
        ASSERT_NE(std::memchr(buf.key, 0, key_size), nullptr) << "key not terminated in 20 bytes";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.key)), *c.key);
    } else {
        EXPECT_EQ(result, nullptr);
    }
    for (unsigned char g : buf.guard)
        ASSERT_EQ(g, untouched) << "written past the key buffer";
}

// Every text ends with a newline, as a line of the log or the list does.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExtractName,
    ::testing::Values(
        key_case{"plain name", "GAME.LZH\n", "GAME.LZH"},
        key_case{"lower case", "game.lzh\n", "GAME.LZH"},
        key_case{"mixed case", "Game.Lzh\n", "GAME.LZH"},
        key_case{"log line", "  12/05 UL game.lzh 123456\n", "GAME.LZH"},
        key_case{"drive and directory", "C:\\DL\\GAME.LZH\n", "GAME.LZH"},
        key_case{"dot before a digit is passed over", "Ver 1.0 GAME.LZH\n", "GAME.LZH"},
        key_case{"dot before a digit stays in the base", "V1.0A.LZH\n", "V1.0A.LZH"},
        key_case{"only the first qualifying dot is tried", "Mr.Smith GAME.LZH\n", std::nullopt},
        key_case{"extension token of six bytes", "FILE.TAR.GZ\n", std::nullopt},
        key_case{"extension token of three bytes with a dot", "FILE.A.B\n", "FILE.A.B"},
        key_case{"four-byte extension", "A.HTML\n", std::nullopt},
        key_case{"one-byte extension", "A.C\n", "A.C"},
        key_case{"comma is a token byte", "GAME.LZH,\n", std::nullopt},
        key_case{"closing bracket ends the extension", "GAME.LZH]\n", "GAME.LZH"},
        key_case{"greater-than ends the extension", "GAME.LZH>\n", "GAME.LZH"},
        key_case{"semicolon ends the extension", "GAME.LZH;\n", "GAME.LZH"},
        key_case{"at sign ends the extension", "GAME.LZH@\n", "GAME.LZH"},
        key_case{"opening bracket is a token byte", "[GAME.LZH]\n", "[GAME.LZH"},
        key_case{"less-than is a token byte", "<GAME.LZH>\n", "<GAME.LZH"},
        key_case{"space before the dot", "GAME .LZH\n", "GAME.LZH"},
        key_case{"space behind the dot", "GAME. LZH\n", std::nullopt},
        key_case{"curly bracket does not qualify a dot", "GAME.{LZ\n", std::nullopt},
        key_case{"at sign does not qualify a dot", "GAME.@LZ\n", std::nullopt},
        key_case{"underscore qualifies a dot", "GAME._LZ\n", "GAME._LZ"},
        key_case{"opening bracket qualifies a dot", "GAME.[A]\n", "GAME.[A"},
        key_case{"back quote qualifies a dot", "GAME.`A\n", "GAME.`A"},
        key_case{"A qualifies a dot", "X.A\n", "X.A"},
        key_case{"z qualifies a dot", "X.z\n", "X.Z"}, key_case{"no base", ".LZH\n", std::nullopt},
        key_case{"no base after delimiters", "  \\.LZH\n", std::nullopt},
        key_case{"no extension at the end of the line", "GAME.\n", std::nullopt},
        key_case{"no dot at all", "README FIRST\n", std::nullopt},
        key_case{"empty text", "", std::nullopt},
        key_case{"backslash behind the dot is skipped", "GAME.\\LZH\n", "GAME.LZH"},
        key_case{"closing bracket behind the dot is skipped", "GAME.]LZH\n", "GAME.LZH"},
        key_case{"only delimiters behind the dot", "GAME.\\ ;\n", std::nullopt},
        key_case{"at sign before the base", "X@game.lzh\n", "GAME.LZH"},
        key_case{"tab is a token byte", "X\tGAME.LZH\n", "X\tGAME.LZH"},
        key_case{"carriage return is a token byte", "A.B\rC\n", "A.B\rC"},
        // 説明 (0x90 0xE0 0x96 0xBE), the ideographic space (0x81 0x40), the name.
        key_case{"ideographic space", "\x90\xE0\x96\xBE\x81\x40GAME.LZH\n", "GAME.LZH"},
        // 表 is 0x95 0x5C: its second byte is a backslash and ends the token.
        key_case{"double-byte character ending in 0x5C", "\x95\\.TXT\n", "\x95.TXT"},
        // ッ is 0x83 0x62; upper-casing turns its second byte into 0x42 (ィ).
        key_case{"second byte of a double-byte character upper-cased", "\x83\x62.TXT\n",
                 "\x83\x42.TXT"},
        key_case{"15-byte base and 3-byte extension", "ABCDEFGHIJKLMNO.LZH\n",
                 "ABCDEFGHIJKLMNO.LZH"},
        key_case{"17-byte base and 1-byte extension", "ABCDEFGHIJKLMNOPQ.C\n",
                 "ABCDEFGHIJKLMNOPQ.C"},
        key_case{"16-byte base and 3-byte extension", "ABCDEFGHIJKLMNOP.LZH\n", std::nullopt},
        key_case{"18-byte base and 1-byte extension", "ABCDEFGHIJKLMNOPQR.C\n", std::nullopt},
        key_case{"very long base", std::string(80, 'X') + ".LZH\n", std::nullopt}));

// A search of the start of a text that did not run into its end gives the
// answer of every longer text, and one that did is told so: for random texts
// of names, dots and delimiters, each of their starts against the whole.
TEST(FindNameOfAStart, TellsWhetherTheRestOfTheTextCouldChangeTheName) {
    std::mt19937 random(89);
    const std::string bytes = "AB.z9 \\]/:@\x81\x40.";
    int reached = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        std::size_t n = random() % 30;
        for (std::size_t i = 0; i < n; ++i)
            text += bytes[random() % bytes.size()];
        auto* p = reinterpret_cast<const unsigned char*>(text.data());
        dorvik::name_place whole = dorvik::find_name(p, p + text.size());
        for (std::size_t k = 0; k <= text.size(); ++k) {
            bool reached_end = true;
            dorvik::name_place start = dorvik::find_name(p, p + k, reached_end);
            // The start's answer is the plain search's answer for the start.
            dorvik::name_place plain = dorvik::find_name(p, p + k);
            EXPECT_EQ(start.base, plain.base);
            EXPECT_EQ(start.ext_size, plain.ext_size);
            if (reached_end) {
                ++reached;
                continue;
            }
            EXPECT_EQ(start.base, whole.base) << "'" << text << "' cut after " << k;
            EXPECT_EQ(start.base_size, whole.base_size);
            EXPECT_EQ(start.ext, whole.ext);
            EXPECT_EQ(start.ext_size, whole.ext_size);
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(reached, 0);
}

// The name of a line taken as its bytes come, in pieces of any size, is the
// name that extract_name takes from the whole line (its text up to a zero
// byte), for lines far longer than the line buffer: long words before and
// after the dot, runs of delimiters, dots that do not qualify, zero bytes.
TEST(NameTaker, TakesTheKeyOfTheWholeLineInAnyPieces) {
    std::mt19937 random(4401);
    const std::string bytes = "AB.z9 \\]/:@\x81\x40.\r\t";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        std::size_t parts = 1 + random() % 8;
        for (std::size_t p = 0; p < parts; ++p) {
            std::size_t n = random() % 4 == 0 ? random() % 300 : random() % 12;
            char c = bytes[random() % bytes.size()];
            for (std::size_t i = 0; i < n; ++i)
                text += random() % 3 == 0 ? c : bytes[random() % bytes.size()];
        }
        if (random() % 10 == 0)
            text.insert(random() % (text.size() + 1), 1, '\0');
        auto* p = reinterpret_cast<const unsigned char*>(text.data());
        std::size_t end = text.find('\0');
        unsigned char want[dorvik::key_size];
        const unsigned char* wanted =
            dorvik::extract_name(want, p, p + (end == std::string::npos ? text.size() : end));

        dorvik::name_taker taker;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t n = std::min<std::size_t>(text.size() - at, 1 + random() % 40);
            taker.feed(p + at, n);
            at += n;
        }
        unsigned char got[dorvik::key_size];
        const unsigned char* taken = taker.take(got);
        ASSERT_EQ(taken != nullptr, wanted != nullptr) << "'" << text << "'";
        if (taken != nullptr) {
            ASSERT_STREQ(reinterpret_cast<const char*>(got), reinterpret_cast<const char*>(want))
                << "'" << text << "'";
        }
    }
}

TEST(NameTaker, StartsEachLineAfresh) {
    dorvik::name_taker taker;
    unsigned char key[dorvik::key_size];
    const std::string first = "DL game01.lzh and more";
    taker.feed(reinterpret_cast<const unsigned char*>(first.data()), first.size());
    EXPECT_TRUE(taker.settled());
    ASSERT_NE(taker.take(key), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(key), "GAME01.LZH");
    const std::string second = "no name here";
    taker.feed(reinterpret_cast<const unsigned char*>(second.data()), second.size());
    EXPECT_EQ(taker.take(key), nullptr);
    // A line of nothing but its line end.
    EXPECT_EQ(taker.take(key), nullptr);
}

} // namespace
