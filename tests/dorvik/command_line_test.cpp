// dorvik's command line as a Linux command: absolute paths, the usage when
// there is nothing to do (status 0) and after an unknown option (status 1,
// and the option named), the help, the version, and the status of a run
// whose standard output cannot be written. Every run starts in an empty
// directory of its own, away from the files, which it must leave as they
// were.
#include "printable.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using dorvik_test::banner;
using dorvik_test::DorvikRun;
using dorvik_test::lib_bak;
using dorvik_test::library_list;
using dorvik_test::marked_list;
using dorvik_test::missing;
using dorvik_test::reason;
using dorvik_test::updown_log;
using dorvik_test::usage;
using names_t = std::set<std::string>;

const std::string version_line = std::string("dorvik ") + PROJECT_VERSION_TEXT + "\r\n";
const std::string cannot_write_stdout =
    "Can't write stdout\r\n" + reason("stdout", dorvik_test::no_space);

// A run from another directory than the files'. In the arguments and the
// expected messages, a leading '@' stands for the files' directory.
class FromElsewhere : public DorvikRun {
  protected:
    void SetUp() override {
        put("UPDOWN.LOG", updown_log);
        put("LIB#.TXT", library_list());
        put(lib_bak, "an older list\r\n");
        ASSERT_TRUE(std::filesystem::create_directory(path("elsewhere")));
    }

    // Every "@/" in `s` stands for the files' directory and a slash.
    std::string expand(std::string s) const {
        for (std::size_t at = 0; (at = s.find("@/", at)) != std::string::npos;) {
            s.replace(at, 1, dir.path());
            at += dir.path().size();
        }
        return s;
    }

    testing_support::run_result run_elsewhere(const std::vector<std::string>& args,
                                              testing_support::run_options options = {}) const {
        std::vector<std::string> expanded;
        for (const std::string& a : args)
            expanded.push_back(expand(a));
        options.cwd = path("elsewhere");
        return testing_support::run(DORVIK_BIN, expanded, options);
    }

    // The files as SetUp laid them out, and nothing in the run's directory.
    void expect_untouched() const {
        EXPECT_EQ(get("LIB#.TXT"), library_list());
        EXPECT_EQ(get(lib_bak), "an older list\r\n");
        EXPECT_EQ(names(), (names_t{"UPDOWN.LOG", "LIB#.TXT", lib_bak, "elsewhere"}));
        EXPECT_EQ(names("elsewhere"), names_t{});
    }
};

struct command_case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const command_case& c, std::ostream* os) {
    *os << "dorvik";
    for (const auto& a : c.args)
        *os << " '" << testing_support::printable(a) << "'";
}

class CommandLine : public FromElsewhere, public ::testing::WithParamInterface<command_case> {};

TEST_P(CommandLine, GivesItsStatusAndOutputAndChangesNoFile) {
    const command_case& c = GetParam();
    auto r = run_elsewhere(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, expand(c.err));
    expect_untouched();
}

const std::string marked = marked_list();

// What --help prints after the usage: every option, one line or two each.
std::string help_text() {
    return usage +
           "\r\n"
           " options, each told by its letter (-O, /O, -o and /o are one), in any order:\r\n"
           "   -O     replace LIBLIST by its marked copy; the old list becomes its .bak\r\n"
           "   -B     with -O: make no backup (a .bak already there is left as it is)\r\n"
           "   -U     UPDOWNLOG and LIBLIST are UTF-8, each line read as its Shift-JIS "
           "form\r\n"
           "   -mC    mark with C instead of 0xDA: its first byte, or, under -U or in a\r\n"
           "          UTF-8 locale, a character that is one byte in Shift-JIS\r\n"
           "   -q     quiet: no warnings, only failures and their reasons\r\n"
           "   -w     whole names: mark a line only when its name is a name of the log\r\n"
           "          (without -w, DATA.TXT in the log marks A.TXT in the list)\r\n"
           "   -a     read every line of the log, however many and however long, and\r\n"
           "          past a Ctrl-Z\r\n"
           "   --     every argument after it is a name\r\n"
           "   -      as UPDOWNLOG: read the log from standard input\r\n"
           "   --help, -h, -?   this help\r\n"
           "   --version        the version\r\n";
}
const std::string help = help_text();
std::string unknown(const std::string& option) {
    return banner + dorvik_test::unknown_option(option);
}

const command_case command_cases[] = {
    // Nothing to do: the usage, status 0.
    {{}, 0, usage, banner},
    {{"-m"}, 0, usage, banner},
    {{"-m*", "-mX"}, 0, usage, banner},
    {{"--"}, 0, usage, banner},
    // Help asked for: the usage and every option, status 0.
    {{"--help"}, 0, help, banner},
    {{"-h"}, 0, help, banner},
    {{"-H"}, 0, help, banner},
    {{"-?"}, 0, help, banner},
    {{"/?"}, 0, help, banner},
    {{"/h"}, 0, help, banner},
    {{"-help"}, 0, help, banner},
    {{"-O", "@/UPDOWN.LOG", "@/LIB#.TXT", "/?"}, 0, help, banner},
    {{"-O", "@/UPDOWN.LOG", "@/LIB#.TXT", "--help", "-x"}, 0, help, banner},
    // An option that is not known: the usage, the option named, status 1.
    {{"-x"}, 1, usage, unknown("-x")},
    {{"-0", "@/UPDOWN.LOG", "@/LIB#.TXT"}, 1, usage, unknown("-0")},
    {{"/"}, 1, usage, unknown("/")},
    {{"/x"}, 1, usage, unknown("/x")},
    {{"--overwrite", "@/UPDOWN.LOG", "@/LIB#.TXT"}, 1, usage, unknown("--overwrite")},
    {{"--HELP"}, 1, usage, unknown("--HELP")},
    {{"-x", "--help"}, 1, usage, unknown("-x")},
    {{"-O", "-x", "@/UPDOWN.LOG", "@/LIB#.TXT"}, 1, usage, unknown("-x")},
    {{"-O", "@/UPDOWN.LOG", "@/LIB#.TXT", "/x"}, 1, usage, unknown("/x")},
    {{"-O", "-LOG", "@/LIB#.TXT"}, 1, usage, unknown("-LOG")},
    {{"-\x80", "@/UPDOWN.LOG", "@/LIB#.TXT"}, 1, usage, unknown("-\x80")},
    {{"-O", "-\x83\x4F", "@/UPDOWN.LOG", "@/LIB#.TXT"}, 1, usage, unknown("-\x83\x4F")},
    // The version: one line, no usage.
    {{"--version"}, 0, version_line, ""},
    {{"-O", "@/UPDOWN.LOG", "@/LIB#.TXT", "--version"}, 0, version_line, ""},
    {{"--version", "-x"}, 0, version_line, ""},
    {{"-x", "--version"}, 1, usage, unknown("-x")},
    // Absolute paths are names, sorted by '#' and '$' like any other.
    {{"@/UPDOWN.LOG", "@/LIB#.TXT"}, 0, marked, ""},
    {{"@/LIB#.TXT", "@/UPDOWN.LOG"}, 0, marked, ""},
    {{"-B", "@/UPDOWN.LOG", "@/LIB#.TXT"}, 0, marked, ""},
    {{"/b", "/m*", "@/UPDOWN.LOG", "@/LIB#.TXT"}, 0, marked_list('*'), ""},
    {{"@/NOLOG.TXT", "@/LIB#.TXT"}, 1, "", missing("@/NOLOG.TXT")},
    {{"@/UPDOWN.LOG", "@/NOLIB#.TXT"}, 1, "", missing("@/NOLIB#.TXT")},
    {{"/Oxyz", "@/LIB#.TXT"}, 1, "", missing("/Oxyz")},
    {{"-O", "/bbs/LIB#.TXT", "/opt/UPDOWN.LOG"}, 1, "", missing("/opt/UPDOWN.LOG")},
    // After "--" every argument is a name, one that looks like an option too.
    {{"--", "@/UPDOWN.LOG", "@/LIB#.TXT"}, 0, marked, ""},
    {{"--", "-x", "@/LIB#.TXT"}, 1, "", missing("-x")},
    {{"-O", "--", "--help", "@/LIB#.TXT"}, 1, "", missing("--help")},
    // A '-' alone is the log, from standard input (empty here).
    {{"-", "@/LIB#.TXT"}, 0, marked_list(' '), ""},
    {{"-"}, 1, "", dorvik_test::no_list_named},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(command_cases));

// -O and -B, spelt either way, with both files given by absolute paths: the
// list is replaced in its own directory and nothing is made where the run
// started.
struct replace_case {
    std::vector<std::string> args;
    bool keeps_backup;
};

void PrintTo(const replace_case& c, std::ostream* os) {
    PrintTo(command_case{c.args, 0, "", ""}, os);
}

class ReplaceByAbsolutePaths : public FromElsewhere,
                               public ::testing::WithParamInterface<replace_case> {};

TEST_P(ReplaceByAbsolutePaths, ReplacesTheListInItsOwnDirectory) {
    auto r = run_elsewhere(GetParam().args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    // Without -B the old list is the backup; with it, the older backup is
    // left as it was.
    EXPECT_EQ(get(lib_bak), GetParam().keeps_backup ? library_list() : "an older list\r\n");
    EXPECT_EQ(names(),
              (names_t{dorvik_test::lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak, "elsewhere"}));
    EXPECT_EQ(names("elsewhere"), names_t{});
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ReplaceByAbsolutePaths,
    ::testing::Values(replace_case{{"-O", "@/UPDOWN.LOG", "@/LIB#.TXT"}, true},
                      replace_case{{"@/LIB#.TXT", "/o", "@/UPDOWN.LOG"}, true},
                      replace_case{{"/O", "/B", "@/UPDOWN.LOG", "@/LIB#.TXT"}, false},
                      replace_case{{"-O", "-B", "@/UPDOWN.LOG", "@/LIB#.TXT"}, false}));

// -O writes nothing to standard output, so one that takes nothing changes
// nothing either.
TEST_F(FromElsewhere, ReplacingIsNotHinderedByAFullStandardOutput) {
    testing_support::run_options options;
    options.stdout_path = "/dev/full";
    auto r = run_elsewhere({"-O", "@/UPDOWN.LOG", "@/LIB#.TXT"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(get(lib_bak), library_list());
}

// Standard output that takes nothing (/dev/full): a run that would have
// ended with status 0 ends with 255 and says why on standard error; a run
// that fails anyway keeps its status.
struct full_case {
    std::vector<std::string> args;
    int status;
    std::string err;
};

void PrintTo(const full_case& c, std::ostream* os) {
    PrintTo(command_case{c.args, c.status, "", ""}, os);
}

class FullStandardOutput : public FromElsewhere, public ::testing::WithParamInterface<full_case> {};

TEST_P(FullStandardOutput, IsAFailure) {
    testing_support::run_options options;
    options.stdout_path = "/dev/full";
    auto r = run_elsewhere(GetParam().args, options);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.err, expand(GetParam().err));
    expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullStandardOutput,
    ::testing::Values(full_case{{}, 255, banner + cannot_write_stdout},
                      full_case{{"--help"}, 255, banner + cannot_write_stdout},
                      full_case{{"-m*"}, 255, banner + cannot_write_stdout},
                      full_case{{"--version"}, 255, cannot_write_stdout},
                      full_case{{"-x"}, 1, unknown("-x") + cannot_write_stdout},
                      full_case{{"@/UPDOWN.LOG", "@/LIB#.TXT"}, 255, cannot_write_stdout},
                      // Nothing is written to standard output before the log fails.
                      full_case{{"@/NOLOG.TXT", "@/LIB#.TXT"}, 1, missing("@/NOLOG.TXT")}));

} // namespace
