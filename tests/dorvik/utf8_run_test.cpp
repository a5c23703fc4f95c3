// dorvik -U from its command line: UTF-8 logs and lists, marked to standard
// output and with -O, their failures, the mark under -U, and the line that
// names a UTF-8 file read without -U.
#include "printable.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using dorvik_test::banner;
using dorvik_test::DorvikRun;
using dorvik_test::lib_bak;
using dorvik_test::lock_file;
using dorvik_test::not_found_utf8;
using dorvik_test::too_large_utf8;
using dorvik_test::usage;

const std::string re = "\xEF\xBE\x9A";   // ﾚ
const std::string yama = "\xE5\xB1\xB1"; // 山
const std::string bom = "\xEF\xBB\xBF";

// A log in UTF-8: two of its lines name files of the list.
const std::string log_utf8 = "96/12/18 20:31 UL  GAME01.LZH  " + yama + "\r\n" +
                             "96/12/18 21:10 DL  C:\\DL\\term32.lzh\r\n" + "96/12/19 " + yama +
                             yama + "\r\n";

// A list line in UTF-8 with the mark column `mark`.
std::string entry(const std::string& number, const std::string& mark, const std::string& name,
                  const std::string& end = "\r\n") {
    return number + mark + " 96/11/02   48211 " + name + "   " + yama + yama + end;
}

// A list that begins with a byte order mark and a heading, old marks on
// PAINT.LZH and GAME01.LZH, its last line ending with a LF alone; and the
// list marked with `mark`.
std::string list_utf8() {
    return bom + "\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96\xE3\x83\xA9\xE3\x83\xAA\r\n" +
           entry("0001", re, "GAME01.LZH") + entry("0002", " ", "TERM32.LZH") +
           entry("0003", re, "PAINT.LZH") + entry("0004", " ", "README.TXT", "\n");
}
std::string marked_utf8(const std::string& mark = re) {
    return bom + "\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96\xE3\x83\xA9\xE3\x83\xAA\r\n" +
           entry("0001", mark, "GAME01.LZH") + entry("0002", mark, "TERM32.LZH") +
           entry("0003", " ", "PAINT.LZH") + entry("0004", " ", "README.TXT", "\n");
}

std::string hint(const std::string& name) {
    return dorvik_test::utf8_hint(name);
}

TEST_F(DorvikRun, UnderUWritesTheMarkedListWithItsOwnBytes) {
    put("UPDOWN.LOG", log_utf8);
    put("LIB#.TXT", list_utf8());
    for (const char* option : {"-U", "/U", "-u", "/u", "-Uxyz"}) {
        auto r = dorvik({option, "UPDOWN.LOG", "LIB#.TXT"});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(testing_support::printable(r.out), testing_support::printable(marked_utf8()));
        EXPECT_EQ(r.err,
                  std::string(option).size() > 2 ? "dorvik: -Uxyz: only -U is read\r\n" : "");
    }
    EXPECT_EQ(get("LIB#.TXT"), list_utf8());
}

TEST_F(DorvikRun, UnderUReplacesTheListWithO) {
    put("UPDOWN.LOG", log_utf8);
    put("LIB#.TXT", list_utf8());
    auto r = dorvik({"-O", "UPDOWN.LOG", "-U", "LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_utf8());
    EXPECT_EQ(get(lib_bak), list_utf8());

    // -B makes no backup, and leaves the one there as it is.
    r = dorvik({"-O", "-B", "-U", "-m*", "UPDOWN.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("LIB#.TXT"), marked_utf8("*"));
    EXPECT_EQ(get(lib_bak), list_utf8());
    EXPECT_EQ(names(), (std::set<std::string>{"UPDOWN.LOG", "LIB#.TXT", lib_bak, lock_file}));
}

// A list that is a pipe, which cannot be read twice, is read once and kept.
TEST_F(DorvikRun, UnderUReadsAListFromAPipe) {
    put("UPDOWN.LOG", log_utf8);
    ASSERT_EQ(::mkfifo(path("LIB#.TXT").c_str(), 0644), 0);
    std::string list = list_utf8();
    std::string marked = marked_utf8();
    for (int i = 0; i < 3000; ++i) {
        list += entry("0005", " ", "GAME01.LZH");
        marked += entry("0005", re, "GAME01.LZH");
    }
    testing_support::run_options options;
    options.cwd = dir.path();
    testing_support::started_run run =
        testing_support::start(DORVIK_BIN, {"-U", "UPDOWN.LOG", "LIB#.TXT"}, options);
    // The pipe is written once dorvik has opened it; a run that ended
    // before that leaves it unopened.
    ::sighandler_t old = ::signal(SIGPIPE, SIG_IGN);
    int fd = -1;
    for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
        fd = ::open(path("LIB#.TXT").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            ::usleep(10000);
    }
    EXPECT_GE(fd, 0) << "dorvik did not open the list";
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
        ::close(fd);
    }
    testing_support::run_result r = testing_support::finish(run);
    ::signal(SIGPIPE, old);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == marked);
    EXPECT_EQ(r.err, "");
}

// Under -U the Japanese messages are UTF-8, whatever the locale (the run
// has none).
TEST_F(DorvikRun, UnderUTheMessagesAreUtf8) {
    put("LIB#.TXT", list_utf8());
    auto r = dorvik({"-U", "MISSING.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "MISSING.LOG" + not_found_utf8 +
                         dorvik_test::reason("MISSING.LOG", "No such file or directory"));

    std::string log;
    for (int n = 1; n <= 4402; ++n)
        log += yama + " UL F" + std::to_string(n) + ".LZH\n";
    put("BIG.LOG", log);
    r = dorvik({"-U", "BIG.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "BIG.LOG" + too_large_utf8 + dorvik_test::only_4401("BIG.LOG"));
}

struct invalid_case {
    const char* what;
    std::string log;
    std::string list;
    std::string err;
};

void PrintTo(const invalid_case& c, std::ostream* os) {
    *os << c.what;
}

std::string long_log(const std::string& after) {
    std::string log;
    for (int n = 1; n <= 4500; ++n)
        log += "UL F" + std::to_string(n) + ".LZH\r\n";
    return log + after;
}

class UnderUInvalid : public DorvikRun, public ::testing::WithParamInterface<invalid_case> {};

// A file that is not UTF-8 anywhere, also where the run would not look:
// one line, status 1, and nothing written or replaced.
TEST_P(UnderUInvalid, IsRefusedWithItsLineBeforeAnythingIsWritten) {
    const invalid_case& c = GetParam();
    put("UPDOWN.LOG", c.log);
    put("LIB#.TXT", c.list);
    auto r = dorvik({"-U", "UPDOWN.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);

    r = dorvik({"-U", "-O", "UPDOWN.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(get("LIB#.TXT"), c.list);
    std::set<std::string> left = names();
    left.erase(lock_file);
    EXPECT_EQ(left, (std::set<std::string>{"UPDOWN.LOG", "LIB#.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnderUInvalid,
    ::testing::Values(invalid_case{"list_in_shift_jis", log_utf8,
                                   entry("0001", " ", "GAME01.LZH") + "0002\xDA 96/11/02\r\n",
                                   "dorvik: LIB#.TXT: line 2 is not UTF-8\r\n"},
                      invalid_case{"list_past_ctrl_z", log_utf8,
                                   list_utf8() + "\x1A\r\n\r\n\x8E\x52\r\n",
                                   "dorvik: LIB#.TXT: line 8 is not UTF-8\r\n"},
                      invalid_case{"list_cut_in_a_character", log_utf8, list_utf8() + "\xE5\xB1",
                                   "dorvik: LIB#.TXT: line 6 is not UTF-8\r\n"},
                      invalid_case{"log_past_its_4401st_line", long_log("UL \x8E\x52.LZH\r\n"),
                                   list_utf8(), "dorvik: UPDOWN.LOG: line 4501 is not UTF-8\r\n"},
                      invalid_case{"log_past_ctrl_z", log_utf8 + "\x1A\xFF", list_utf8(),
                                   "dorvik: UPDOWN.LOG: line 4 is not UTF-8\r\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// Under -U, -m takes one character of one byte in CP932; any other gives
// the usage and status 1, before anything is read.
TEST_F(DorvikRun, UnderUTheMarkIsOneCharacterOfOneByteInCp932) {
    put("UPDOWN.LOG", log_utf8);
    put("LIB#.TXT", list_utf8());
    struct taken {
        std::vector<std::string> args;
        std::string mark;
    };
    for (const taken& t :
         {taken{{"-m*", "-U"}, "*"}, taken{{"-U", "-m\xEF\xBD\xB1"}, "\xEF\xBD\xB1"},
          taken{{"-m" + re, "-U"}, re}, taken{{"-U", "-m"}, re}}) {
        std::vector<std::string> args = t.args;
        args.insert(args.end(), {"UPDOWN.LOG", "LIB#.TXT"});
        auto r = dorvik(args);
        EXPECT_EQ(r.status, 0) << testing_support::printable(t.mark);
        EXPECT_EQ(r.out, marked_utf8(t.mark));
    }
    for (const std::string& mark :
         {"-m" + yama, std::string("-m\xF0\x9F\x98\x80"), std::string("-m\xC3\xA9"),
          std::string("-m\n"), std::string("-m\xDA")}) {
        for (bool utf8_first : {true, false}) {
            std::vector<std::string> args = {"UPDOWN.LOG", "LIB#.TXT"};
            args.insert(utf8_first ? args.begin() : args.end(), "-U");
            args.insert(utf8_first ? args.end() : args.begin(), mark);
            auto r = dorvik(args);
            EXPECT_EQ(r.status, 1) << testing_support::printable(mark);
            EXPECT_EQ(r.out, usage);
            EXPECT_EQ(r.err, banner);
        }
    }
}

// Without -U a log in UTF-8 is read as Shift-JIS as before, and named on
// standard error; a list that is UTF-8 for certain is refused on every path,
// before anything of it is written. The same bytes followed by a Ctrl-Z and
// a byte that no UTF-8 file holds give the same output, with only the line
// about what followed the Ctrl-Z.
TEST_F(DorvikRun, WithoutUAUtf8LogIsNamedAndAUtf8ListRefused) {
    put("UPDOWN.LOG", log_utf8);
    put("LIB#.TXT", list_utf8());
    put(lib_bak, "an older list\r\n");
    put("SJIS.LOG", log_utf8 + "\x1A\xFF");
    put("SJIS#.TXT", list_utf8() + "\x1A\xFF");
    const std::string list_ctrl_z =
        dorvik_test::ends_at_ctrl_z("SJIS#.TXT", 6, "1 line after it is", "not copied");
    auto plain = dorvik({"SJIS.LOG", "SJIS#.TXT"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err,
              dorvik_test::ends_at_ctrl_z("SJIS.LOG", 4, "1 line after it is", "not read") +
                  list_ctrl_z);
    ASSERT_NE(plain.out, "");

    // The log is named, and read all the same.
    auto r = dorvik({"UPDOWN.LOG", "SJIS#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, hint("UPDOWN.LOG") + list_ctrl_z);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"UPDOWN.LOG", "LIB#.TXT"},
          std::vector<std::string>{"-O", "UPDOWN.LOG", "LIB#.TXT"},
          std::vector<std::string>{"-O", "-B", "UPDOWN.LOG", "LIB#.TXT"}}) {
        r = dorvik(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, hint("UPDOWN.LOG") + hint("LIB#.TXT"));
    }
    EXPECT_EQ(get("LIB#.TXT"), list_utf8());
    EXPECT_EQ(get(lib_bak), "an older list\r\n");
    std::set<std::string> left = names();
    left.erase(lock_file);
    EXPECT_EQ(left,
              (std::set<std::string>{"UPDOWN.LOG", "LIB#.TXT", lib_bak, "SJIS.LOG", "SJIS#.TXT"}));

    // ASCII alone is no sign of UTF-8.
    put("ASCII.LOG", "UL GAME01.LZH\r\n");
    put("ASCII#.TXT", "0001  96/11/02   48211 GAME01.LZH\r\n");
    r = dorvik({"ASCII.LOG", "ASCII#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// A log in UTF-8 with a Shift-JIS list: the list is replaced, and the log is
// named.
TEST_F(DorvikRun, WithoutUOReplacesAShiftJisListAfterAUtf8Log) {
    put("UPDOWN.LOG", log_utf8);
    put("SJIS#.TXT", dorvik_test::library_list());
    auto r = dorvik({"-O", "UPDOWN.LOG", "SJIS#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, hint("UPDOWN.LOG"));
    EXPECT_NE(get("SJIS#.TXT"), dorvik_test::library_list());
    EXPECT_EQ(get(dorvik_test::backup_of("SJIS#.TXT")), dorvik_test::library_list());
}

} // namespace
