// The DOS text-stream layer: CR handling and Ctrl-Z on input, CR LF on output.
#include "printable.hpp"
#include "text_stream.hpp"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using dos::cr_rule;

std::span<const unsigned char> span_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Reads `input` line by line with at most `max` bytes a line.
std::vector<std::string> lines_of(const std::string& input, cr_rule rule, std::size_t max) {
    dos::text_reader in(span_of(input), rule);
    std::vector<std::string> lines;
    std::vector<unsigned char> buf(max + 1);
    for (;;) {
        std::size_t n = in.read_line(buf.data(), max);
        EXPECT_EQ(buf[n], 0) << "line not terminated";
        if (n == 0)
            break;
        lines.emplace_back(reinterpret_cast<const char*>(buf.data()), n);
    }
    EXPECT_FALSE(in.failed());
    return lines;
}

struct read_case {
    const char* name;
    std::string input;
    cr_rule rule;
    std::size_t max;
    std::vector<std::string> lines;
};

void PrintTo(const read_case& c, std::ostream* os) {
    *os << c.name << ": '" << testing_support::printable(c.input) << "'";
}

class ReadLines : public testing::TestWithParam<read_case> {};

TEST_P(ReadLines, SplitsAndTranslatesAsDosTextMode) {
    const read_case& c = GetParam();
    EXPECT_EQ(lines_of(c.input, c.rule, c.max), c.lines);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLines,
    testing::Values(
        read_case{"crlf_becomes_newline", "ab\r\ncd\r\n", cr_rule::keep_lone, 10, {"ab\n", "cd\n"}},
        read_case{"lone_cr_kept", "a\rb\r\n\r", cr_rule::keep_lone, 10, {"a\rb\n", "\r"}},
        read_case{"cr_cr_lf_keeps_first", "a\r\r\nb", cr_rule::keep_lone, 10, {"a\r\n", "b"}},
        read_case{"every_cr_dropped", "a\rb\r\r\nc\r", cr_rule::drop_all, 10, {"ab\n", "c"}},
        read_case{"dropped_cr_not_counted", "\r\r\rabc\n", cr_rule::drop_all, 3, {"abc", "\n"}},
        read_case{"crlf_counts_one_byte", "abc\r\nd", cr_rule::keep_lone, 4, {"abc\n", "d"}},
        read_case{"cut_into_pieces", "abcdefg\n", cr_rule::keep_lone, 3, {"abc", "def", "g\n"}},
        read_case{"ctrl_z_ends_mid_line",
                  "ab\ncd\x1A"
                  "ef\ngh\n",
                  cr_rule::keep_lone,
                  10,
                  {"ab\n", "cd"}},
        read_case{"ctrl_z_after_lone_cr", "a\r\x1A\n", cr_rule::keep_lone, 10, {"a\r"}},
        read_case{"ctrl_z_first",
                  "\x1A"
                  "abc",
                  cr_rule::drop_all,
                  10,
                  {}},
        read_case{"zero_bytes_pass", "a\0b\n"s, cr_rule::keep_lone, 10, {"a\0b\n"s}},
        read_case{"empty", "", cr_rule::keep_lone, 10, {}},
        read_case{"shift_jis_unchanged",
                  "\x95\x5C\x81\x40\x0D\x0A",
                  cr_rule::drop_all,
                  10,
                  {"\x95\x5C\x81\x40\n"}}),
    [](const testing::TestParamInfo<read_case>& info) { return info.param.name; });

// A file read through the descriptor gives the same lines as memory does, also
// when CR LF pairs straddle the 64 KiB read blocks.
TEST(TextReader, FileAcrossReadBlocks) {
    std::string text;
    for (int i = 0; i < 30000; ++i)
        text += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\r\n" : "\r\n");
    char name[] = "/tmp/dostext-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dos::write_all(fd, reinterpret_cast<const unsigned char*>(text.data()), text.size()),
              0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    ::unlink(name);

    dos::text_reader in(fd, cr_rule::keep_lone);
    std::vector<std::string> from_file;
    unsigned char buf[90];
    while (std::size_t n = in.read_line(buf, 89))
        from_file.emplace_back(reinterpret_cast<const char*>(buf), n);
    ::close(fd);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(from_file, lines_of(text, cr_rule::keep_lone, 89));
}

// The lines of `file` as the DOS text rules give them, written from the
// rules: the text ends at the first Ctrl-Z; drop_all drops every CR, keep_lone
// the CR of each CR LF; a line ends after its newline or after `max` bytes.
std::vector<std::string> model_lines(const std::string& file, cr_rule rule, std::size_t max) {
    std::string text;
    std::string cut = file.substr(0, file.find('\x1A'));
    for (std::size_t i = 0; i < cut.size(); ++i) {
        bool pair = cut[i] == '\r' && i + 1 < cut.size() && cut[i + 1] == '\n';
        if (cut[i] != '\r' || (rule == cr_rule::keep_lone && !pair))
            text += cut[i];
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t nl = text.find('\n', i);
        std::size_t n = std::min((nl == std::string::npos ? text.size() : nl + 1) - i, max);
        lines.push_back(text.substr(i, n));
        i += n;
    }
    return lines;
}

// The pieces in which read_line(.., max) gives the line that
// line_ending_at() found, as the model writes them: its text and newline cut
// every `max` bytes.
void add_pieces(std::vector<std::string>& lines, const dos::file_line& line, std::size_t max) {
    std::string text = std::string(reinterpret_cast<const char*>(line.bytes), line.body) + "\n";
    for (std::size_t i = 0; i < text.size(); i += max)
        lines.push_back(text.substr(i, max));
}

// Random files of the bytes that matter to the rules, read in blocks of every
// size that cuts them anywhere, by read_line() alone and, for keep_lone, by
// lines_at_hand() wherever it gives lines (with next_block() when the bytes
// at hand end within one) and read_line() elsewhere: every way gives the
// model's lines.
TEST(TextReader, EveryWayOfReadingGivesTheLinesOfTheRules) {
    std::mt19937 rng(19);
    const char bytes[] = {'a', 'b', '\r', '\n', '\0', '\x1A', '\x83'};
    for (int round = 0; round < 3000; ++round) {
        std::string file;
        for (std::size_t n = rng() % (round % 7 == 0 ? 300 : 60); n > 0; --n)
            file += bytes[rng() % (round % 5 == 0 ? 7 : 4)];
        std::size_t max = 1 + rng() % 9;
        for (cr_rule rule : {cr_rule::keep_lone, cr_rule::drop_all}) {
            std::vector<std::string> want = model_lines(file, rule, max);
            for (std::size_t block : {0, 1, 2, 3, 8, 64, 100}) {
                dos::text_reader in(span_of(file), rule, block);
                std::vector<std::string> got;
                std::vector<unsigned char> buf(max + 1);
                while (std::size_t n = in.read_line(buf.data(), max))
                    got.emplace_back(reinterpret_cast<const char*>(buf.data()), n);
                EXPECT_EQ(got, want) << "read_line, block " << block << ", max " << max << ": '"
                                     << testing_support::printable(file) << "'";
                if (rule == cr_rule::drop_all)
                    continue;
                dos::text_reader mixed(span_of(file), rule, block);
                got.clear();
                for (;;) {
                    std::span<unsigned char> at_hand = mixed.lines_at_hand();
                    if (!at_hand.empty()) {
                        unsigned char* start = at_hand.data();
                        unsigned char* end = start + at_hand.size();
                        dos::lf_scan ends(start, end);
                        while (unsigned char* lf = ends.next()) {
                            dos::file_line line = dos::line_ending_at(start, lf);
                            EXPECT_EQ(line.bytes[line.body], line.cr_lf ? '\r' : '\n');
                            add_pieces(got, line, max);
                            start = lf + 1;
                        }
                        EXPECT_EQ(start, end) << "the lines at hand end with a LF";
                        mixed.take_lines(end);
                    } else if (!mixed.next_block(max)) {
                        std::size_t n = mixed.read_line(buf.data(), max);
                        if (n == 0)
                            break;
                        got.emplace_back(reinterpret_cast<const char*>(buf.data()), n);
                    }
                }
                EXPECT_EQ(got, want) << "lines at hand, block " << block << ", max " << max << ": '"
                                     << testing_support::printable(file) << "'";
            }
        }
    }
}

// The LFs that lf_scan finds are those of memchr, in order, wherever the
// bytes begin and however many there are, around each 64 bytes.
TEST(TextReader, LfScanFindsEveryLf) {
    std::mt19937 rng(27);
    std::vector<unsigned char> bytes(400);
    for (int round = 0; round < 2000; ++round) {
        for (unsigned char& c : bytes) {
            unsigned r = rng() % 16;
            c = r == 0 ? '\n' : r == 1 ? 0x8A : r == 2 ? 0x0B : static_cast<unsigned char>(rng());
        }
        std::size_t from = rng() % 70;
        std::size_t n = rng() % (bytes.size() - from);
        unsigned char* begin = bytes.data() + from;
        std::vector<std::size_t> want;
        for (unsigned char* p = begin; p < begin + n; ++p) {
            p = static_cast<unsigned char*>(std::memchr(p, '\n', begin + n - p));
            if (p == nullptr)
                break;
            want.push_back(static_cast<std::size_t>(p - begin));
        }
        std::vector<std::size_t> got;
        dos::lf_scan ends(begin, begin + n);
        while (unsigned char* lf = ends.next())
            got.push_back(static_cast<std::size_t>(lf - begin));
        ASSERT_EQ(got, want) << "from " << from << ", " << n << " bytes";
    }
}

// Lines at hand are the bytes up to the last LF, unless a zero byte stands
// among the bytes read; the first of them is whole when read_line() gives it
// whole: its text holds fewer than `max` bytes.
TEST(TextReader, LinesAtHandEndAtTheLastLf) {
    struct at_hand_case {
        std::string file;
        std::size_t max;
        std::size_t at_hand;
        bool first_whole;
    };
    using namespace std::string_literals;
    for (const at_hand_case& c :
         {at_hand_case{"abc\n", 4, 4, true}, at_hand_case{"abc\r\n", 4, 5, true},
          at_hand_case{"abcd\n", 4, 5, false}, at_hand_case{"abc\r\r\n", 5, 6, true},
          at_hand_case{"abcd\r\n", 4, 6, false}, at_hand_case{"abc", 4, 0, false},
          at_hand_case{"a\0b\n"s, 4, 0, false}, at_hand_case{"\n", 1, 1, true},
          at_hand_case{"ab\ncd\nef", 4, 6, true}, at_hand_case{"ab\ncd\x1A\n", 4, 3, true}}) {
        dos::text_reader in(span_of(c.file), cr_rule::keep_lone);
        ASSERT_TRUE(in.next_block(c.max)) << testing_support::printable(c.file);
        std::span<unsigned char> at_hand = in.lines_at_hand();
        EXPECT_EQ(at_hand.size(), c.at_hand) << testing_support::printable(c.file);
        if (at_hand.empty())
            continue;
        auto* lf = static_cast<unsigned char*>(std::memchr(at_hand.data(), '\n', at_hand.size()));
        EXPECT_EQ(dos::line_ending_at(at_hand.data(), lf).body < c.max, c.first_whole)
            << testing_support::printable(c.file);
    }
}

TEST(TextReader, ReadErrorIsNotEnd) {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    dos::text_reader in(fd, cr_rule::drop_all);
    unsigned char buf[81];
    EXPECT_EQ(in.read_line(buf, 80), 0u);
    EXPECT_TRUE(in.failed());
    ::close(fd);
}

// Whatever the buffer size, every newline goes out as CR LF and nothing else
// changes.
TEST(TextWriter, NewlinesBecomeCrLfAtAnyBufferSize) {
    const std::string input = "a\nbc\r\n\n\x84\xB0x\0y\nend"s;
    const std::string expected = "a\r\nbc\r\r\n\r\n\x84\xB0x\0y\r\nend"s;
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 7u, 4096u}) {
        std::string sink;
        {
            dos::text_writer out(sink, size);
            for (char c : input)
                out.put(std::string_view(&c, 1));
            EXPECT_TRUE(out.flush());
        }
        EXPECT_EQ(sink, expected) << "buffer size " << size;

        std::string whole;
        dos::text_writer out(whole, size);
        out.put(input);
        out.flush();
        EXPECT_EQ(whole, expected) << "buffer size " << size;
    }
}

// Lines as a reader found them in a file go out with every line end as CR
// LF, through any buffer: a run of those that ended with CR LF as they were,
// one that ended with a LF alone widened, a CR that no LF follows as a byte
// of its line.
TEST(TextWriter, LinesFromAFileEndWithCrLf) {
    struct lines_case {
        std::string file;
        std::string written;
    };
    const std::string long_line(5000, 'w');
    for (const lines_case& c :
         {lines_case{"a\r\nb\nc\r\n", "a\r\nb\r\nc\r\n"}, lines_case{"\n\n", "\r\n\r\n"},
          lines_case{"a\rb\n\r\r\n", "a\rb\r\n\r\r\n"},
          lines_case{"x\r\n\nyz\n\r\n", "x\r\n\r\nyz\r\n\r\n"},
          lines_case{long_line + "\r\n" + long_line + "\r\n",
                     long_line + "\r\n" + long_line + "\r\n"},
          lines_case{long_line + "\n", long_line + "\r\n"}}) {
        for (std::size_t size : {0u, 2u, 3u, 7u, 4096u}) {
            dos::text_reader in(span_of(c.file), cr_rule::keep_lone);
            ASSERT_TRUE(in.next_block(8000));
            std::string sink;
            dos::text_writer out(sink, size);
            out.put("<");
            std::span<unsigned char> at_hand = in.lines_at_hand();
            unsigned char* run = at_hand.data();
            unsigned char* start = run;
            dos::lf_scan ends(at_hand.data(), at_hand.data() + at_hand.size());
            while (unsigned char* lf = ends.next()) {
                if (!dos::line_ending_at(start, lf).cr_lf) {
                    out.put_lines(run, lf);
                    out.put_newline();
                    run = lf + 1;
                }
                start = lf + 1;
            }
            out.put_lines(run, at_hand.data() + at_hand.size());
            EXPECT_TRUE(out.at_line_start());
            out.put(">");
            EXPECT_TRUE(out.flush());
            EXPECT_EQ(sink, "<" + c.written + ">")
                << "buffer " << size << ": '" << testing_support::printable(c.file) << "'";
        }
    }
}

TEST(TextWriter, WriteThroughLeavesNothingBuffered) {
    std::string sink;
    dos::text_writer out(sink, 0);
    out.put("ab\n");
    EXPECT_EQ(sink, "ab\r\n");
}

TEST(TextWriter, FullDiskIsReported) {
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    dos::text_writer out(fd, 4096);
    out.put("small\n");
    EXPECT_FALSE(out.failed()) << "nothing reached the file yet";
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
    out.put("more\n");
    EXPECT_FALSE(out.flush()) << "a failure stays reported";
    ::close(fd);
}

} // namespace
