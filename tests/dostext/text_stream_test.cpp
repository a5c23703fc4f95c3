// The DOS text-stream layer: CR handling and Ctrl-Z on input, CR LF on output.
#include "printable.hpp"
#include "text_stream.hpp"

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

// Random files of the bytes that matter to the rules, read in blocks of every
// size that cuts them anywhere, by read_line() alone and, for keep_lone, by
// next_whole_line() wherever it gives a line (with next_block() when the
// bytes at hand end within one) and read_line() elsewhere: every way gives
// the model's lines.
TEST(TextReader, EveryWayOfReadingGivesTheLinesOfTheRules) {
    std::mt19937 rng(19);
    const char bytes[] = {'a', 'b', '\r', '\n', '\0', '\x1A', '\x83'};
    for (int round = 0; round < 3000; ++round) {
        std::string file;
        for (std::size_t n = rng() % 60; n > 0; --n)
            file += bytes[rng() % (round % 5 == 0 ? 7 : 4)];
        std::size_t max = 1 + rng() % 9;
        for (cr_rule rule : {cr_rule::keep_lone, cr_rule::drop_all}) {
            std::vector<std::string> want = model_lines(file, rule, max);
            for (std::size_t block : {0, 1, 2, 3, 8, 64}) {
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
                    if (dos::file_line line = mixed.next_whole_line(max)) {
                        EXPECT_EQ(line.bytes[line.body], line.cr_lf ? '\r' : '\n');
                        got.push_back(
                            std::string(reinterpret_cast<const char*>(line.bytes), line.body) +
                            "\n");
                    } else if (!mixed.next_block(max)) {
                        std::size_t n = mixed.read_line(buf.data(), max);
                        if (n == 0)
                            break;
                        got.emplace_back(reinterpret_cast<const char*>(buf.data()), n);
                    }
                }
                EXPECT_EQ(got, want) << "whole lines, block " << block << ", max " << max << ": '"
                                     << testing_support::printable(file) << "'";
            }
        }
    }
}

// A whole line is one that read_line() gives whole: its text holds a newline,
// at most `max` bytes and no zero byte.
TEST(TextReader, WholeLinesAreTheSimpleOnes) {
    struct whole_case {
        std::string file;
        std::size_t max;
        bool whole;
    };
    using namespace std::string_literals;
    for (const whole_case& c : {whole_case{"abc\n", 4, true}, whole_case{"abc\r\n", 4, true},
                                whole_case{"abcd\n", 4, false}, whole_case{"abc\r\r\n", 5, true},
                                whole_case{"abcd\r\n", 4, false}, whole_case{"abc", 4, false},
                                whole_case{"a\0b\n"s, 4, false}, whole_case{"\n", 1, true}}) {
        dos::text_reader in(span_of(c.file), cr_rule::keep_lone);
        ASSERT_TRUE(in.next_block(c.max) || !c.whole);
        dos::file_line line = in.next_whole_line(c.max);
        EXPECT_EQ(static_cast<bool>(line), c.whole) << testing_support::printable(c.file);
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
            dos::line_run run;
            while (dos::file_line line = in.next_whole_line(8000)) {
                if (line.cr_lf) {
                    run.add(line);
                } else {
                    out.put_lines(run);
                    run = {};
                    out.put_line(line);
                }
            }
            out.put_lines(run);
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
