// The DOS text-stream layer: CR handling and Ctrl-Z on input, CR LF on output.
#include "printable.hpp"
#include "text_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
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
    ::lseek(fd, 0, SEEK_SET);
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
