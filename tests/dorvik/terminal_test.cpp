// dorvik's Japanese messages on a terminal: UTF-8 when standard error is a
// terminal in a UTF-8 locale, the Shift-JIS bytes of the DOS tool otherwise,
// and always on a pipe. The runs here set every locale variable themselves,
// so that the locale of the machine running the tests does not leak in.
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using dorvik_test::DorvikRun;
using dorvik_test::list_line;

// Where the run's standard error goes.
enum class stderr_to { terminal, pipe };

struct stderr_run {
    int status = -1;
    std::string err; // what the terminal or the pipe received
};

// Everything that can be read from `fd` until its writers are gone. A
// pseudo-terminal's master reports that with EIO.
std::string drain(int fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return s;
        s.append(buf, static_cast<std::size_t>(n));
    }
}

// Runs dorvik in `cwd` with the environment changed by `env` (see
// testing_support::environment), standard output thrown away and standard
// error on a raw terminal, so that its bytes arrive as written, or a pipe.
stderr_run run_dorvik(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& cwd, stderr_to where) {
    int reader = -1;
    int writer = -1;
    if (where == stderr_to::terminal) {
        if (::openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        struct termios raw {};
        ::tcgetattr(writer, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(writer, TCSANOW, &raw);
    } else {
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("pipe failed");
        reader = ends[0];
        writer = ends[1];
    }
    std::vector<std::string> env_strings = testing_support::environment(env);
    std::vector<char*> envp = testing_support::exec_vector(env_strings);
    std::vector<std::string> argv_strings{DORVIK_BIN};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv = testing_support::exec_vector(argv_strings);

    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(reader);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(writer, 2);
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(DORVIK_BIN, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(writer);
    stderr_run r;
    r.err = drain(reader);
    ::close(reader);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

// The messages after the file name, as they reach the console (CR LF).
// " が見つかりません": the file is not found.
const std::string not_found_sjis = dorvik_test::not_found;
const std::string not_found_utf8 = " \xE3\x81\x8C\xE8\xA6\x8B\xE3\x81\xA4\xE3\x81\x8B\xE3\x82\x8A"
                                   "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\r\n";
// " が大きいので読み切れません": the file is too large to be read to its end.
const std::string too_large_sjis = dorvik_test::too_large;
const std::string too_large_utf8 = " \xE3\x81\x8C\xE5\xA4\xA7\xE3\x81\x8D\xE3\x81\x84\xE3\x81\xAE"
                                   "\xE3\x81\xA7\xE8\xAA\xAD\xE3\x81\xBF\xE5\x88\x87\xE3\x82\x8C"
                                   "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\r\n";

// A log name in UTF-8 (記録.LOG): it is written as given, whatever the
// encoding of the message.
const std::string log_name = "\xE8\xA8\x98\xE9\x8C\xB2.LOG";

struct locale_case {
    const char* name;
    stderr_to where;
    std::vector<std::string> env; // every locale variable set or removed
    bool utf8;                    // the messages come in UTF-8
};

void PrintTo(const locale_case& c, std::ostream* os) {
    *os << c.name;
}

class JapaneseMessages : public DorvikRun, public ::testing::WithParamInterface<locale_case> {};

TEST_P(JapaneseMessages, AreInTheEncodingThatStandardErrorShows) {
    const locale_case& c = GetParam();
    std::string log;
    for (int n = 1; n <= 4401; ++n)
        log += "96/12/18 UL F" + std::to_string(n) + ".LZH\r\n";
    put(log_name, log);
    put("LIB#.TXT", list_line("0001", ' ', "F1.LZH"));

    stderr_run missing = run_dorvik({"NO" + log_name, "LIB#.TXT"}, c.env, dir.path(), c.where);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "NO" + log_name + (c.utf8 ? not_found_utf8 : not_found_sjis));

    stderr_run large = run_dorvik({log_name, "LIB#.TXT"}, c.env, dir.path(), c.where);
    EXPECT_EQ(large.status, 0);
    EXPECT_EQ(large.err, log_name + (c.utf8 ? too_large_utf8 : too_large_sjis));
}

const locale_case locale_cases[] = {
    {"terminal_LANG_ja_JP_UTF_8",
     stderr_to::terminal,
     {"LC_ALL", "LC_CTYPE", "LANG=ja_JP.UTF-8"},
     true},
    {"terminal_LC_ALL_C_utf8", stderr_to::terminal, {"LC_ALL=C.utf8", "LC_CTYPE", "LANG=C"}, true},
    {"terminal_LC_CTYPE_under_an_empty_LC_ALL",
     stderr_to::terminal,
     {"LC_ALL=", "LC_CTYPE=en_US.utf-8", "LANG"},
     true},
    {"terminal_C_locale", stderr_to::terminal, {"LC_ALL", "LC_CTYPE", "LANG=C"}, false},
    {"terminal_no_locale", stderr_to::terminal, {"LC_ALL", "LC_CTYPE", "LANG"}, false},
    {"terminal_LC_ALL_C_over_a_UTF_8_LANG",
     stderr_to::terminal,
     {"LC_ALL=C", "LC_CTYPE", "LANG=ja_JP.UTF-8"},
     false},
    {"terminal_Shift_JIS_locale",
     stderr_to::terminal,
     {"LC_ALL", "LC_CTYPE", "LANG=ja_JP.SJIS"},
     false},
    {"pipe_UTF_8_locale", stderr_to::pipe, {"LC_ALL=ja_JP.UTF-8", "LC_CTYPE", "LANG"}, false},
};

INSTANTIATE_TEST_SUITE_P(Locales, JapaneseMessages, ::testing::ValuesIn(locale_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
