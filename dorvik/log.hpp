// Reading the upload/download log into the name_list.
#pragma once

#include "console.hpp"
#include "name_list.hpp"

#include <span>
#include <string>

namespace dos {
class cp932_converter;
}

namespace dorvik {

// How the log is read.
struct log_reading {
    // -a: every line gives its name, however many lines there are and however
    // long each is, and a Ctrl-Z is dropped, ending nothing. Without, the
    // log is read as the DOS tool read it: lines of 89 bytes, to its first
    // Ctrl-Z and at most to its 4401st line.
    bool every_line = false;
    // -U: the log is UTF-8, checked as it is read, and each of its lines is
    // seen as its CP932 form. Without, a log that looks like UTF-8 is named
    // on standard error.
    dos::cp932_converter* utf8 = nullptr;
};

// Opens the log `name` ("-": standard input), reads it into `names` and
// closes it. Ends the run when the log cannot be opened or read. Says on
// standard error what it did not read: past the 4401st line (too large),
// after a Ctrl-Z.
void read_log(dos::console& console, const std::string& name, const log_reading& how,
              name_list& names);

// The same for a log of the bytes `bytes` in memory (tests, fuzzing).
void read_log(dos::console& console, std::span<const unsigned char> bytes, const std::string& name,
              const log_reading& how, name_list& names);

} // namespace dorvik
