// dorvik's Japanese messages follow the locale: UTF-8 in a UTF-8 locale, on a
// terminal and on a pipe alike, the Shift-JIS bytes of the DOS tool in the C
// locale, in none, or in another one. The runs here set every locale variable
// themselves, so that the locale of the machine running the tests does not
// leak in.
#include "run_fixture.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dorvik_test::DorvikRun;
using dorvik_test::list_line;
using dorvik_test::not_found_utf8;
using dorvik_test::too_large_utf8;
using testing_support::on_terminal;
using testing_support::run_on_terminal;
using testing_support::terminal_run;

// The messages after the file name, as they reach the console (CR LF).
// " が見つかりません": the file is not found.
const std::string not_found_sjis = dorvik_test::not_found;
// " が大きいので読み切れません": the file is too large to be read to its end.
const std::string too_large_sjis = dorvik_test::too_large;

// A log name in UTF-8 (記録.LOG): it is written as given, whatever the
// encoding of the message.
const std::string log_name = "\xE8\xA8\x98\xE9\x8C\xB2.LOG";

struct locale_case {
    const char* name;
    on_terminal where;
    std::vector<std::string> env; // every locale variable set or removed
    bool utf8;                    // the messages come in UTF-8
};

void PrintTo(const locale_case& c, std::ostream* os) {
    *os << c.name;
}

class JapaneseMessages : public DorvikRun, public ::testing::WithParamInterface<locale_case> {};

TEST_P(JapaneseMessages, AreInTheEncodingOfTheLocale) {
    const locale_case& c = GetParam();
    std::string log;
    for (int n = 1; n <= 4401; ++n)
        log += "96/12/18 UL F" + std::to_string(n) + ".LZH\r\n";
    put(log_name, log);
    put("LIB#.TXT", list_line("0001", ' ', "F1.LZH"));

    terminal_run missing =
        run_on_terminal(DORVIK_BIN, {"NO" + log_name, "LIB#.TXT"}, c.env, dir.path(), c.where);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.shown, "NO" + log_name + (c.utf8 ? not_found_utf8 : not_found_sjis) +
                                 dorvik_test::reason("NO" + log_name, "No such file or directory"));

    terminal_run large =
        run_on_terminal(DORVIK_BIN, {log_name, "LIB#.TXT"}, c.env, dir.path(), c.where);
    EXPECT_EQ(large.status, 0);
    EXPECT_EQ(large.shown, log_name + (c.utf8 ? too_large_utf8 : too_large_sjis) +
                               dorvik_test::only_4401(log_name));
}

const locale_case locale_cases[] = {
    {"terminal_LANG_ja_JP_UTF_8",
     on_terminal::stderr_only,
     {"LC_ALL", "LC_CTYPE", "LANG=ja_JP.UTF-8"},
     true},
    {"terminal_LC_ALL_C_utf8",
     on_terminal::stderr_only,
     {"LC_ALL=C.utf8", "LC_CTYPE", "LANG=C"},
     true},
    {"terminal_LC_CTYPE_under_an_empty_LC_ALL",
     on_terminal::stderr_only,
     {"LC_ALL=", "LC_CTYPE=en_US.utf-8", "LANG"},
     true},
    {"terminal_C_locale", on_terminal::stderr_only, {"LC_ALL", "LC_CTYPE", "LANG=C"}, false},
    {"terminal_no_locale", on_terminal::stderr_only, {"LC_ALL", "LC_CTYPE", "LANG"}, false},
    {"terminal_LC_ALL_C_over_a_UTF_8_LANG",
     on_terminal::stderr_only,
     {"LC_ALL=C", "LC_CTYPE", "LANG=ja_JP.UTF-8"},
     false},
    {"terminal_Shift_JIS_locale",
     on_terminal::stderr_only,
     {"LC_ALL", "LC_CTYPE", "LANG=ja_JP.SJIS"},
     false},
    // A pipe, a log file or a cron mail gets what the locale asks for too.
    {"pipe_UTF_8_locale",
     on_terminal::stderr_pipe,
     {"LC_ALL=ja_JP.UTF-8", "LC_CTYPE", "LANG"},
     true},
    {"pipe_LANG_C_UTF_8", on_terminal::stderr_pipe, {"LC_ALL", "LC_CTYPE", "LANG=C.UTF-8"}, true},
    {"pipe_C_locale",
     on_terminal::stderr_pipe,
     {"LC_ALL=C", "LC_CTYPE", "LANG=ja_JP.UTF-8"},
     false},
    {"pipe_no_locale", on_terminal::stderr_pipe, {"LC_ALL", "LC_CTYPE", "LANG"}, false},
};

INSTANTIATE_TEST_SUITE_P(Locales, JapaneseMessages, ::testing::ValuesIn(locale_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
