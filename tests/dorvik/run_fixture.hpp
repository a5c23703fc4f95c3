// The built dorvik run in a fresh temporary directory, with the files it
// reads written there first and the files it leaves read back.
#pragma once

#include "support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace dorvik_test {

// The messages, in Shift-JIS, as they reach the console (CR LF).
// "%s が見つかりません": the file is not found.
inline const std::string not_found =
    " \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\r\n";
// "%s が大きいので読み切れません": the file is too large to be read to its end.
inline const std::string too_large =
    " \x82\xAA\x91\xE5\x82\xAB\x82\xA2\x82\xCC\x82\xC5\x93\xC7\x82\xDD"
    "\x90\xD8\x82\xEA\x82\xDC\x82\xB9\x82\xF1\r\n";
// The same in UTF-8, as a UTF-8 locale or -U gives them.
inline const std::string not_found_utf8 =
    " \xE3\x81\x8C\xE8\xA6\x8B\xE3\x81\xA4\xE3\x81\x8B\xE3\x82\x8A"
    "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\r\n";
inline const std::string too_large_utf8 =
    " \xE3\x81\x8C\xE5\xA4\xA7\xE3\x81\x8D\xE3\x81\x84\xE3\x81\xAE"
    "\xE3\x81\xA7\xE8\xAA\xAD\xE3\x81\xBF\xE5\x88\x87\xE3\x82\x8C"
    "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\r\n";

// The lock file that -O leaves in the list's directory.
inline const std::string lock_file = ".vorunda-dorvik.lock";

// The name of the backup that -O makes of the list `list`: its extension (the
// last dot of its file name and what follows) replaced by ".bak".
inline std::string backup_of(std::string list) {
    std::size_t name = list.find_last_of("/\\");
    std::size_t dot = list.rfind('.');
    if (dot != std::string::npos && (name == std::string::npos || dot > name))
        list.erase(dot);
    return list + ".bak";
}
// The backup of the list most tests use, LIB#.TXT.
inline const std::string lib_bak = backup_of("LIB#.TXT");

// The two lines after the message of a log too large to be read whole.
inline std::string only_4401(const std::string& name) {
    return "dorvik: " + name + ": only its first 4401 lines are read; -a reads them all\r\n";
}

// The line that says what a Ctrl-Z left out of `name`: the text ends in line
// `line`, and `after` ("3 lines after it are") `what`.
inline std::string ends_at_ctrl_z(const std::string& name, int line, const std::string& after,
                                  const std::string& what) {
    return "dorvik: " + name + ": the text ends at a Ctrl-Z byte in line " + std::to_string(line) +
           "; the " + after + " " + what + "\r\n";
}

// The line that names a file read as Shift-JIS that looks like UTF-8, and
// that refuses a list that is UTF-8 for certain.
inline std::string utf8_hint(const std::string& name) {
    return "dorvik: " + name + ": this file is UTF-8; give -U to read it as UTF-8\r\n";
}

// The line after a failed call: which file, and the system's reason.
inline std::string reason(const std::string& name, const std::string& why) {
    return "dorvik: " + name + ": " + why + "\r\n";
}
// What a file that cannot be found gives: the message and the reason.
inline std::string missing(const std::string& name) {
    return name + not_found + reason(name, "No such file or directory");
}
// What a name that the command line did not give gives: the message with
// the empty name, and which file is missing.
const std::string no_log_named = not_found + "dorvik: no log named on the command line\r\n";
const std::string no_list_named =
    not_found + "dorvik: no list named on the command line (a list's name holds # or $)\r\n";
// What an input that is a directory gives: it is not used.
inline std::string a_directory(const std::string& name) {
    return name + not_found + reason(name, "Is a directory");
}
const std::string no_space = "No space left on device";

inline const std::string banner = "DORVIK $Revision: 0.30 $ $State: Exp $\r\n";
inline const std::string usage = " usage: DORVIK [-O] [ -B] updownlog liblist\r\n"
                                 "             -O: OverWrite to Original LIBLIST\r\n"
                                 "             -B: Do Not Make bakup file(.bak) of LIBLIST\r\n"
                                 "                                 when option -O is given\r\n";
// What follows the banner and the usage after an option that is not known.
inline std::string unknown_option(const std::string& option) {
    return "dorvik: unknown option " + option + "\r\n";
}

// A log in DOS text: three of its lines name files, one names none.
inline const std::string updown_log =
    "96/12/18 20:31 UL GAME01.LZH      123456 \x8E\x52\x93\x63\r\n"
    "96/12/18 21:10 DL C:\\DL\\term32.lzh\r\n"
    "96/12/19 08:12 DL readme.txt (\x90\xE0\x96\xBE\x8F\x91)\r\n"
    "96/12/19 09:40 \x83\x8D\x83\x4F\x83\x43\x83\x93\r\n";

// One list line: number, mark column, date, size, the name at the 24th byte
// and a comment (ゲーム).
inline std::string list_line(const std::string& number, char mark, const std::string& name,
                             const std::string& end = "\r\n") {
    return number + mark + " 96/11/02   48211 " + name + "  \x83\x51\x81\x5B\x83\x80" + end;
}

// The list before the run, with a mark left from an earlier run on a file
// that the log no longer names, and its marked copy with `mark`.
inline std::string library_list() {
    return "LIST\r\n" + list_line("0001", '\xDA', "GAME01.LZH") +
           list_line("0002", ' ', "TERM32.LZH") + list_line("0003", '\xDA', "PAINT.LZH") +
           list_line("0004", ' ', "README.TXT") + "\r\n" + "----------\r\n";
}
inline std::string marked_list(char mark = '\xDA') {
    return "LIST\r\n" + list_line("0001", mark, "GAME01.LZH") +
           list_line("0002", mark, "TERM32.LZH") + list_line("0003", ' ', "PAINT.LZH") +
           list_line("0004", mark, "README.TXT") + "\r\n" + "---- -----\r\n";
}

// A run that fails: its arguments, what it prints on standard error and its
// status.
struct failure_case {
    const char* what;
    std::vector<std::string> args;
    std::string err;
    int status;
};

inline void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.what;
}

class DorvikRun : public ::testing::Test {
  protected:
    testing_support::temp_dir dir;

    std::string path(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const std::string& bytes) const {
        testing_support::write_file(path(name), bytes);
    }
    std::string get(const std::string& name) const {
        auto text = testing_support::read_file(path(name));
        EXPECT_TRUE(text.has_value()) << name << " cannot be read";
        return text.value_or("");
    }
    bool has(const std::string& name) const { return testing_support::exists(path(name)); }

    // The names in the directory `sub` of the temporary directory.
    std::set<std::string> names(const std::string& sub = "") const {
        std::set<std::string> found;
        for (const auto& e :
             std::filesystem::directory_iterator(sub.empty() ? dir.path() : path(sub)))
            found.insert(e.path().filename().string());
        return found;
    }

    // Runs dorvik in the temporary directory.
    testing_support::run_result dorvik(const std::vector<std::string>& args,
                                       testing_support::run_options options = {}) const {
        options.cwd = dir.path();
        return testing_support::run(DORVIK_BIN, args, options);
    }
};

} // namespace dorvik_test
