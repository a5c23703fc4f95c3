// The name index gives, for every key, the answer of a plain substring search
// of the name_list areas: the first area, then the second.
#include "key.hpp"
#include "name_index.hpp"
#include "printable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using key_buffer = unsigned char[dorvik::key_size];

const unsigned char* bytes_of(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.c_str());
}

// What mark_list searched before the index: each area for the key.
bool in_areas(const std::string& first, const std::string* second, const std::string& key) {
    return first.find(key) != std::string::npos ||
           (second != nullptr && second->find(key) != std::string::npos);
}

bool index_says(const dorvik::name_index& index, const std::string& key) {
    key_buffer buffer = {};
    std::memcpy(buffer, key.data(), key.size());
    return index.contains(buffer);
}

struct case_row {
    const char* what;
    std::string first;
    std::string second;
    bool has_second;
    std::string key;
    bool found;
};

void PrintTo(const case_row& c, std::ostream* os) {
    *os << c.what << ": '" << testing_support::printable(c.key) << "'";
}

class NameIndexCases : public testing::TestWithParam<case_row> {};

TEST_P(NameIndexCases, AnswersAsTheSubstringSearch) {
    const case_row& c = GetParam();
    dorvik::name_index index(bytes_of(c.first), c.has_second ? bytes_of(c.second) : nullptr);
    ASSERT_EQ(in_areas(c.first, c.has_second ? &c.second : nullptr, c.key), c.found);
    EXPECT_EQ(index_says(index, c.key), c.found);
}

// 23 names of one log that share their last four bytes before the dot.
std::string shared_ends() {
    std::string area;
    for (char c = 'A'; c <= 'W'; ++c)
        area += std::string(1, c) + "X0001.LZH ";
    return area;
}

// 52 names that share the 5 bytes before their dot, each with a tail of its
// own: a long run of equal ends whose tails differ.
std::string shared_ends_many_tails() {
    std::string area;
    for (char c = 'A'; c <= 'Z'; ++c) {
        area += std::string(1, c) + "AZZZZ.T" + std::string(1, c) + "X ";
        area += std::string(1, c) + "BAZZZZ.Q" + std::string(1, c) + " ";
    }
    return area;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameIndexCases,
    testing::Values(
        case_row{"whole_name", "GAME01.LZH  DATA.TXT ", "", true, "GAME01.LZH", true},
        case_row{"tail_of_a_longer_name", "GAME01.LZH  DATA.TXT ", "", true, "A.TXT", true},
        case_row{"shorter_extension", "DATA.TXT ", "", true, "DATA.TX", true},
        case_row{"middle_of_a_name", "DATA.TXT ", "", true, "ATA.T", true},
        case_row{"ends_with_the_dot", "DATA.TXT ", "", true, "DATA.", true},
        case_row{"the_dot_alone", "DATA.TXT ", "", true, ".", true},
        case_row{"longer_than_the_name", "DATA.TXT ", "", true, "DATA.TXTS", false},
        case_row{"other_name", "GAME01.LZH ", "", true, "GAME02.LZH", false},
        case_row{"second_area", "GAME01.LZH ", "SECOND.LZH ", true, "SECOND.LZH", true},
        case_row{"no_second_area", "GAME01.LZH ", "SECOND.LZH ", false, "SECOND.LZH", false},
        case_row{"empty_log", " ", "", true, "GAME01.LZH", false},
        case_row{"two_names_never_join", "AB.C DE.F ", "", true, "C.DE.F", false},
        case_row{"dots_in_the_base", "V1.0.TXT ", "", true, "1.0.TXT", true},
        case_row{"dots_in_the_base_other_extension", "V1.0.TXT ", "", true, "1.0.DOC", false},
        case_row{"longest_key", "ABCDEFGHIJKLMNO.TXT ", "", true, "ABCDEFGHIJKLMNO.TXT", true},
        case_row{"shift_jis_name", "\x83\x51\x81\x5B\x83\x80.LZH ", "", true,
                 "\x81\x5B\x83\x80.LZH", true},
        case_row{"shared_ends_found", shared_ends(), "", true, "QX0001.LZH", true},
        case_row{"shared_ends_tail", shared_ends(), "", true, "X0001.LZH", true},
        case_row{"shared_ends_missing", shared_ends(), "", true, "ZX0001.LZH", false},
        case_row{"shared_ends_many_tails_found", shared_ends_many_tails(), "", true, "AZZZZ.TQ",
                 true},
        case_row{"shared_ends_many_tails_shorter_y", shared_ends_many_tails(), "", true, "ZZZ.Q",
                 true},
        case_row{"shared_ends_many_tails_missing", shared_ends_many_tails(), "", true, "AZZZZ.QAX",
                 false},
        case_row{"shared_ends_many_tails_missing_front", shared_ends_many_tails(), "", true,
                 "CAZZZZ.TQ", false},
        case_row{"one_front_two_tails", "GAME1.LZH GAME1.TXT ", "", true, "GAME1.TX", true},
        case_row{"one_front_two_tails_missing", "GAME1.LZH GAME1.TXT ", "", true, "GAME1.ZIP",
                 false},
        case_row{"tail_shorter_than_y", "GAME1.LZ ", "", true, "GAME1.LZH", false},
        case_row{"empty_y", "GAME.A.B ", "", true, "GAME.A.", true},
        case_row{"empty_y_at_the_end", "GAME.A.B ", "", true, "GAME.A.B.", false},
        case_row{"x_spans_inner_dots", "V3.41B.LZH ", "", true, "3.41B.LZ", true},
        case_row{"x_of_one_byte", "V3.41B.LZH ", "", true, "B.LZH", true},
        case_row{"x_of_one_byte_missing", "V3.41B.LZH ", "", true, "C.LZH", false},
        case_row{"name_at_the_end_of_the_area", "GAME1.LZH", "", true, "GAME1.LZH", true},
        case_row{"names_never_join_across_areas", "AB.", "CD ", true, "AB.CD", false},
        case_row{"not_a_key_with_space", "AB.C DE.F ", "", true, "C DE", true},
        case_row{"not_a_key_without_dot", "GAME01.LZH ", "", true, "GAME", true},
        // X of one and two bytes, Y of 0 to 3, among names that end alike.
        case_row{"x1_y0", shared_ends_many_tails(), "", true, "Z.", true},
        case_row{"x1_y1", shared_ends_many_tails(), "", true, "Z.Q", true},
        case_row{"x1_y2", shared_ends_many_tails(), "", true, "Z.TK", true},
        case_row{"x1_y3", shared_ends_many_tails(), "", true, "Z.TKX", true},
        case_row{"x1_y3_missing", shared_ends_many_tails(), "", true, "Z.TKY", false},
        case_row{"x2_y2", shared_ends_many_tails(), "", true, "ZZ.QA", true},
        case_row{"x2_y2_missing", shared_ends_many_tails(), "", true, "AZ.QA", false},
        case_row{"x2_y0_missing", shared_ends_many_tails(), "", true, "QZ.", false},
        // X a whole front, Y not one of its tails.
        case_row{"whole_front_other_tail", shared_ends_many_tails(), "", true, "KAZZZZ.QK", false},
        case_row{"whole_front_own_tail", shared_ends_many_tails(), "", true, "KAZZZZ.TK", true},
        case_row{"duplicate_names", "GAME1.LZH GAME1.LZH GAME1.LZH GAME2.LZH ", "", true,
                 "GAME2.LZH", true},
        case_row{"duplicate_names_missing", "GAME1.LZH GAME1.LZH GAME1.LZH ", "", true, "GAME1.LZA",
                 false},
        // X of 18 bytes, the end of a front of 20.
        case_row{"longest_x", "ABCDEFGHIJKLMNOPQRST.TXT ", "", true, "CDEFGHIJKLMNOPQRST.", true},
        case_row{"longest_x_missing", "ABCDEFGHIJKLMNOPQRST.TXT ", "", true, "XDEFGHIJKLMNOPQRST.",
                 false},
        // A tail ends at the next dot and at the end of the name.
        case_row{"tail_ends_at_a_dot", "A.BC.D ", "", true, "A.BC", true},
        case_row{"tail_ends_at_a_dot_missing", "A.BC.D ", "", true, "A.BCD", false},
        // Bytes compare unsigned: 0x7F before 0x80, control bytes after none.
        case_row{"byte_0x80", "A\x7F.TXT A\x80.TXT A\xFF.TXT ", "", true, "A\x80.TXT", true},
        case_row{"byte_0x80_missing", "A\x7F.TXT A\xFF.TXT ", "", true, "A\x80.TXT", false},
        case_row{"control_byte", "A\x01.TXT \x01.TX ", "", true, "\x01.TXT", true}),
    [](const testing::TestParamInfo<case_row>& info) { return std::string(info.param.what); });

// A small fixed pseudo-random sequence, the same on every run.
struct random_bytes {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// How the names of a random log are made: a front of random bytes, often
// ending in one of a few common endings, then one or two dots, each followed
// by one of the tails.
struct name_style {
    std::string letters;
    std::vector<std::string> endings;
    std::vector<std::string> tails;
};

template <typename T> const T& pick(random_bytes& rnd, const std::vector<T>& v) {
    return v[rnd.below(v.size())];
}

std::string random_name(random_bytes& rnd, const name_style& style) {
    std::string name;
    for (std::size_t i = rnd.below(rnd.below(4) == 0 ? 16 : 6); i > 0; --i)
        name += style.letters[rnd.below(style.letters.size())];
    if (rnd.below(2) == 0)
        name += pick(rnd, style.endings);
    if (rnd.below(10) == 0)
        return name.empty() ? "A" : name; // no dot
    for (std::size_t dots = 1 + rnd.below(rnd.below(4) == 0 ? 3 : 1); dots > 0; --dots)
        name += "." + pick(rnd, style.tails);
    return name;
}

// The key as it stands in a line: its letters in either case, perhaps a
// delimiter on either side of its dot, the line ending right after it or
// going on. When extract_name takes a key from that line, the index asked
// with the place of the name in the line answers as the substring search
// for that key does. The line is exactly as long as its text, so that a
// look past its end shows under AddressSanitizer.
std::optional<bool> compare_in_a_line(random_bytes& rnd, const dorvik::name_index& index,
                                      const std::string& key, const std::string* areas,
                                      bool has_second) {
    std::string text;
    for (char c : key)
        text += c >= 'A' && c <= 'Z' && rnd.below(2) == 0 ? static_cast<char>(c + 0x20) : c;
    std::size_t dot = text.find('.');
    if (dot != std::string::npos && dot + 1 < text.size()) {
        std::size_t where = rnd.below(4);
        if (where == 0)
            text.insert(dot, " ");
        else if (where == 1)
            text.insert(dot + 1, "\\");
    }
    if (rnd.below(2) == 0)
        text += "   \x83\x51\x81\x5B\x83\x80 the file";
    std::vector<unsigned char> line(text.begin(), text.end());
    const unsigned char* end = line.data() + line.size();
    unsigned char extracted[dorvik::key_size];
    if (dorvik::extract_name(extracted, line.data(), end) == nullptr)
        return std::nullopt;
    std::string taken(reinterpret_cast<const char*>(extracted));
    bool want = in_areas(areas[0], has_second ? &areas[1] : nullptr, taken);
    EXPECT_EQ(index.contains(dorvik::find_name(line.data(), end), end), want)
        << "line \"" << testing_support::printable(text) << "\", key \""
        << testing_support::printable(taken) << "\"";
    return want;
}

// Many logs and keys: each answer of the index against the substring search.
// Most keys are pieces of the log's names that hold a dot, some with a byte
// changed, so that many are found and many nearly are; some are new names,
// and a few are not keys at all (a space in them, or no dot).
void compare_at_random(std::uint64_t seed, const name_style& style, std::size_t names, int logs,
                       int keys_per_log) {
    random_bytes rnd{seed};
    std::size_t found = 0;
    std::size_t lines = 0;
    std::size_t found_in_lines = 0;
    std::size_t asked = 0;
    for (int log = 0; log < logs; ++log) {
        std::vector<std::string> named;
        std::string areas[2];
        for (std::string& area : areas) {
            for (std::size_t i = rnd.below(4) == 0 ? 0 : names; i > 0; --i) {
                // A log line without a name leaves a space alone.
                if (rnd.below(10) != 0) {
                    named.push_back(random_name(rnd, style));
                    area += named.back();
                }
                area += ' ';
            }
        }
        if (areas[0].empty())
            areas[0] = " ";
        if (named.empty())
            named.push_back("A.B");
        bool has_second = rnd.below(4) != 0;
        dorvik::name_index index(bytes_of(areas[0]), has_second ? bytes_of(areas[1]) : nullptr);
        for (int k = 0; k < keys_per_log; ++k) {
            std::string key;
            std::size_t kind = rnd.below(22);
            if (kind < 8) {
                // X.Y as extract_name gives it: the end of the bytes before a
                // dot of a name, and up to 3 bytes after it, up to the next dot.
                const std::string& name = pick(rnd, named);
                std::size_t dot = name.find('.', rnd.below(name.size()));
                if (dot == std::string::npos || dot == 0)
                    dot = name.find('.');
                if (dot == std::string::npos || dot == 0) {
                    key = name;
                } else {
                    std::size_t start = rnd.below(dot);
                    std::size_t tail = name.find('.', dot + 1);
                    tail = (tail == std::string::npos ? name.size() : tail) - dot - 1;
                    std::size_t y = rnd.below(std::min<std::size_t>(tail, dorvik::max_ext) + 1);
                    key = name.substr(start, dot - start + 1 + y);
                    if (kind < 3)
                        key[rnd.below(key.size())] = style.letters[rnd.below(style.letters.size())];
                    else if (kind < 4 && y < dorvik::max_ext)
                        key += style.letters[rnd.below(style.letters.size())];
                }
            } else if (kind < 14) {
                const std::string& name = pick(rnd, named);
                std::size_t dot = name.find('.', rnd.below(name.size()));
                if (dot == std::string::npos)
                    dot = name.size() - 1;
                std::size_t start = rnd.below(dot + 1);
                key = name.substr(start, dot - start + 1 + rnd.below(name.size() - dot));
                if (kind < 4)
                    key[rnd.below(key.size())] = style.letters[rnd.below(style.letters.size())];
            } else if (kind < 19) {
                key = random_name(rnd, style);
            } else if (kind < 21) {
                // The whole front of a dot (or its last 18 bytes) and a tail
                // that may not be its own.
                const std::string& name = pick(rnd, named);
                std::size_t dot = name.find('.');
                if (dot == std::string::npos || dot == 0) {
                    key = name;
                } else {
                    std::size_t start = dot > dorvik::max_key - 1 ? dot - (dorvik::max_key - 1) : 0;
                    key = name.substr(start, dot - start) + "." +
                          pick(rnd, style.tails).substr(0, rnd.below(dorvik::max_ext) + 1);
                }
            } else {
                std::string text = areas[0] + areas[1];
                // One draw after the other, the same with every compiler.
                std::size_t start = rnd.below(text.size());
                key = text.substr(start, 1 + rnd.below(dorvik::max_key));
            }
            if (key.size() > dorvik::max_key)
                key.resize(dorvik::max_key);
            bool want = in_areas(areas[0], has_second ? &areas[1] : nullptr, key);
            ASSERT_EQ(index_says(index, key), want)
                << "key \"" << key << "\" in \"" << areas[0] << "\" / \""
                << (has_second ? areas[1] : "(none)") << "\"";
            std::optional<bool> in_line = compare_in_a_line(rnd, index, key, areas, has_second);
            if (in_line) {
                ++lines;
                found_in_lines += *in_line ? 1 : 0;
            }
            found += want ? 1 : 0;
            ++asked;
        }
    }
    // Both answers came up often enough for the comparison to mean something,
    // also for the names in lines (in a log of few names, most keys are found).
    EXPECT_GT(found, asked / 20);
    EXPECT_LT(found, asked - asked / 20);
    EXPECT_GT(lines, asked / 5);
    EXPECT_GT(found_in_lines, lines / 20);
    EXPECT_LT(found_in_lines, lines - lines / 20);
}

// Up to 31 different tails: the index that looks up the two sides of a
// key's last dot apart. The endings make many fronts share their last 4 or
// 5 bytes, more than a list of the index holds.
const name_style few_tails{
    "AB1\x83",
    {"X001", "AX001", "BX001", "1.0", "Y", ""},
    {"LZH", "LZ", "L", "TXT", "", "ZIP", "JPEG", "ABCDEFGHIJKLMNOPQRSTU", "\x83\x40"}};

// Hundreds of different tails: the index of whole keys.
name_style many_tails() {
    name_style style{"ABC12", {"X001", "1"}, {}};
    for (char a = 'A'; a <= 'Z'; ++a) {
        for (char b = '0'; b <= '9'; ++b)
            style.tails.push_back(std::string(1, a) + b);
    }
    return style;
}

// Versioned names (V3.41B.LZH), 80 extensions and hundreds of version tails.
name_style versions() {
    name_style style{"ABV3\x83", {"V1.2A", "V3.41B", "V10.0", "1", ".0", ""}, {}};
    for (char a = 'A'; a <= 'Z'; ++a) {
        style.tails.push_back(std::string(1, a) + "ZH");
        style.tails.push_back(std::string(1, a));
        style.tails.push_back(std::string(1, a) + "1" + std::string(1, 'A' + (a - 'A' + 7) % 26));
    }
    return style;
}

// Long names (keys of up to 19 bytes), most sharing the 4 bytes before their
// dot and the tail after it.
const name_style long_shared{
    "N0123456789", {"AZZZZ", "0AZZZZ", "00000000AZZZZ", "ZZZZ"}, {"LZH", "LZ", "LZA", "TXT"}};

// Shift-JIS bytes on both sides of the dots, delimiters of a double-byte
// character left out as extract_name leaves them out.
const name_style shift_jis{"\x83\x88\x95\xE0\x41",
                           {"\x83\x51", "\x95\x5C", "\x88\xA0\x83"},
                           {"\x83\x83", "\x83", "LZH", "\x83\x42\x83", "A\x83"}};

// Bytes on both sides of 0x80 and below the space, which compare unsigned.
const name_style high_and_low_bytes{"\x01\x7F\x80\xFF",
                                    {"\x80\x7F", "\xFF\x01", "\x7F"},
                                    {"\x80", "\x7F\xFF", "\x01\x80\x7F", "A"}};

// Fronts that share long endings, with hundreds of tails among them.
name_style long_shared_many_tails() {
    name_style style{"N01", {"0000AZZZZ", "AZZZZ", "ZZZZ", "00000000AZZZZ"}, {}};
    for (char a = 'A'; a <= 'Z'; ++a) {
        for (char b = '0'; b <= '9'; ++b)
            style.tails.push_back(std::string(1, a) + b + std::string(1, 'A' + (a + b) % 26));
    }
    return style;
}

// Few short names, most of them many times over.
const name_style duplicates{"AB", {"X", ""}, {"A", "B", "AB"}};

struct random_case {
    const char* what;
    std::uint64_t seed;
    name_style style;
    std::size_t names; // in each area
    int logs;
    int keys_per_log;
};

void PrintTo(const random_case& c, std::ostream* os) {
    *os << c.what;
}

class NameIndexRandom : public testing::TestWithParam<random_case> {};

TEST_P(NameIndexRandom, AnswersAsTheSubstringSearch) {
    const random_case& c = GetParam();
    compare_at_random(c.seed, c.style, c.names, c.logs, c.keys_per_log);
}

// Each style of names in many small logs and in a few of 2201 names an area.
INSTANTIATE_TEST_SUITE_P(
    Styles, NameIndexRandom,
    testing::Values(
        random_case{"few_tails_small_logs", 1, few_tails, 12, 3000, 60},
        random_case{"few_tails_large_logs", 2, few_tails, 2201, 20, 5000},
        random_case{"many_tails_small_logs", 3, many_tails(), 40, 1000, 100},
        random_case{"many_tails_large_logs", 4, many_tails(), 2201, 5, 5000},
        random_case{"versions_small_logs", 5, versions(), 40, 1000, 100},
        random_case{"versions_large_logs", 6, versions(), 2201, 6, 5000},
        random_case{"long_shared_ends_small_logs", 7, long_shared, 30, 1000, 100},
        random_case{"long_shared_ends_large_logs", 8, long_shared, 2201, 6, 5000},
        random_case{"shift_jis_small_logs", 9, shift_jis, 30, 1000, 100},
        random_case{"shift_jis_large_logs", 10, shift_jis, 2201, 6, 5000},
        random_case{"high_and_low_bytes_small_logs", 11, high_and_low_bytes, 30, 1000, 100},
        random_case{"high_and_low_bytes_large_logs", 12, high_and_low_bytes, 2201, 6, 5000},
        random_case{"long_shared_ends_many_tails_small_logs", 13, long_shared_many_tails(), 30,
                    1000, 100},
        random_case{"long_shared_ends_many_tails_large_logs", 14, long_shared_many_tails(), 2201, 6,
                    5000},
        random_case{"duplicates_small_logs", 15, duplicates, 30, 1000, 100},
        random_case{"duplicates_large_logs", 16, duplicates, 2201, 6, 5000}),
    [](const testing::TestParamInfo<random_case>& info) { return std::string(info.param.what); });

// A buffer without a terminator holds no key.
TEST(NameIndex, UnterminatedBufferIsNoKey) {
    std::string area = std::string(dorvik::key_size, 'A') + ".TXT ";
    dorvik::name_index index(bytes_of(area), nullptr);
    key_buffer buffer;
    std::memset(buffer, 'A', sizeof buffer);
    buffer[5] = '.';
    EXPECT_FALSE(index.contains(buffer));
}

} // namespace
