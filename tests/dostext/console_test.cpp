// The console shared by both tools: which locale shows UTF-8, and how a run
// ends when its standard output could not be written.
#include "console.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// One environment and the answer expected for it. The three variables stand in order of
// precedence, so a row reads left to right the way the lookup decides.
struct locale_case {
    const char* name;
    const char* lc_all; // null: not set
    const char* lc_ctype;
    const char* lang;
    bool utf8;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// locale_case; without it a failing case would be printed as raw bytes.
void PrintTo(const locale_case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Locale : public ::testing::TestWithParam<locale_case> {};

TEST_P(Utf8Locale, TakesTheFirstVariableThatIsSet) {
    const locale_case& c = GetParam();
    EXPECT_EQ(dos::utf8_locale(c.lc_all, c.lc_ctype, c.lang), c.utf8);
}

// The first variable that is neither null nor empty decides alone, even when a later one
// disagrees: LC_ALL "C" over two UTF-8 values gives false, while LC_ALL "" passes the choice on to
// LC_CTYPE.
const locale_case locale_cases[] = {
    {"nothing_set", nullptr, nullptr, nullptr, false},
    {"LANG_UTF_8", nullptr, nullptr, "ja_JP.UTF-8", true},
    {"LANG_utf8", nullptr, nullptr, "C.utf8", true},
    {"LANG_any_case", nullptr, nullptr, "en_US.Utf-8", true},
    {"LANG_UTF8_with_a_modifier", nullptr, nullptr, "de_DE.UTF8@euro", true},
    {"LANG_C", nullptr, nullptr, "C", false},
    {"LANG_Shift_JIS", nullptr, nullptr, "ja_JP.SJIS", false},
    {"LANG_UTF_16", nullptr, nullptr, "en_US.UTF-16", false},
    {"LANG_UTF_with_a_space", nullptr, nullptr, "UTF 8", false},
    {"LANG_UTF_with_a_CR", nullptr, nullptr, "UTF\r8", false},
    {"LC_CTYPE_over_LANG", nullptr, "C", "ja_JP.UTF-8", false},
    {"LC_CTYPE_UTF_8_over_LANG", nullptr, "ja_JP.UTF-8", "C", true},
    {"LC_ALL_over_both", "C", "ja_JP.UTF-8", "ja_JP.UTF-8", false},
    {"LC_ALL_UTF_8_over_both", "C.UTF-8", "C", "C", true},
    {"empty_LC_ALL_is_not_set", "", "ja_JP.UTF-8", "C", true},
    {"empty_LC_ALL_and_LC_CTYPE", "", "", "ja_JP.UTF-8", true},
    {"empty_LC_CTYPE_then_LANG_C", nullptr, "", "C", false},
    {"all_empty", "", "", "", false},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Locale, ::testing::ValuesIn(locale_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// finish() of a console with standard output on `out_fd` (written to first)
// and standard error captured: the status it gives and what standard error
// got.
struct end_result {
    int status;
    std::string err;
};

// The output is shorter than the 4096-byte buffer, so a bad descriptor shows up only when finish()
// writes it out.
end_result end_with(int out_fd, int status) {
    std::string err_text;
    dos::text_writer out(out_fd, 4096);
    dos::text_writer err(err_text, 0);
    dos::console console("dorvik", out, err);
    console.set_output_failure(255, "Can't write stdout\n");
    out.put("output\n");
    // Braced initialisers are evaluated left to right: finish() has added its messages to err_text
    // before the text is copied into the result.
    return {console.finish(status), err_text};
}

TEST(EndRun, AFailedStandardOutputTurnsSuccessIntoTheFailureStatus) {
    // /dev/full opens normally but fails every write with ENOSPC, which gives a write error
    // without filling a disk.
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    end_result r = end_with(full, 0);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Can't write stdout\r\ndorvik: stdout: No space left on device\r\n");
    ::close(full);
}

TEST(EndRun, AFailingRunKeepsItsStatusWhenStandardOutputFails) {
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    end_result r = end_with(full, 1);
    // The run's own 1 wins over the 255 set in end_with, yet the failure is still reported in
    // full.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write stdout\r\ndorvik: stdout: No space left on device\r\n");
    ::close(full);
}

TEST(EndRun, AWrittenStandardOutputLeavesTheStatusAlone) {
    int null = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    // 255 is also the status set for a failed output, so for that value only the empty standard
    // error shows that no failure was seen.
    for (int status : {0, 1, 255}) {
        end_result r = end_with(null, status);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.err, "");
    }
    ::close(null);
}

} // namespace

namespace {

TEST(Report, NamesTheToolTheFileAndTheSystemsReasonAfterWhatStandardOutputHeld) {
    // Both writers append to one string, which makes the order of their output visible.
    std::string both;
    dos::text_writer out(both, 4096); // buffered: the report must write it out first
    dos::text_writer err(both, 0);
    dos::console console("dorvik", out, err);
    // With no newline at the end, the report's text follows on the same line.
    out.put("\nfile open error!");
    console.report_reason("LIB#.TXT", ENOENT);
    console.report("waiting");
    EXPECT_EQ(both, "\r\nfile open error!dorvik: LIB#.TXT: No such file or directory\r\n"
                    "dorvik: waiting\r\n");
}

// -q silences the warnings, never the reasons of a failure.
TEST(Report, QuietSilencesWarningsOnly) {
    std::string out_text, err_text;
    dos::console console("vorunda", out_text, err_text);
    console.warn("a warning");
    console.set_quiet(true);
    console.warn("a quiet warning");
    console.report("a failure");
    console.report_reason("board.lst", EACCES);
    EXPECT_EQ(err_text, "vorunda: a warning\r\nvorunda: a failure\r\n"
                        "vorunda: board.lst: Permission denied\r\n");
    // Warnings and reports go to standard error alone, so redirected output stays free of them.
    EXPECT_EQ(out_text, "");
}

} // namespace
