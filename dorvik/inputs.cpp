#include "inputs.hpp"

#include "run_end.hpp"

#include <string>

namespace dorvik {

namespace {

// The Japanese messages follow a file name; each is written in Shift-JIS, or
// in UTF-8 in a UTF-8 locale.
// " が見つかりません": the file is not found.
constexpr std::string_view not_found_sjis =
    " \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n";
constexpr std::string_view not_found_utf8 = " \xE3\x81\x8C\xE8\xA6\x8B\xE3\x81\xA4"
                                            "\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE"
                                            "\xE3\x81\x9B\xE3\x82\x93\n";
// " が大きいので読み切れません": the file is too large to be read to its end.
constexpr std::string_view too_large_sjis = " \x82\xAA\x91\xE5\x82\xAB\x82\xA2\x82\xCC\x82\xC5"
                                            "\x93\xC7\x82\xDD\x90\xD8\x82\xEA\x82\xDC\x82\xB9"
                                            "\x82\xF1\n";
constexpr std::string_view too_large_utf8 =
    " \xE3\x81\x8C\xE5\xA4\xA7\xE3\x81\x8D\xE3\x81\x84\xE3\x81\xAE\xE3\x81\xA7"
    "\xE8\xAA\xAD\xE3\x81\xBF\xE5\x88\x87\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x9B"
    "\xE3\x82\x93\n";
// Followed by a file name and a newline.
constexpr std::string_view cannot_read = "Can't read ";
constexpr std::string_view cannot_close = "Can't close ";

std::string_view japanese(const dos::console& console, std::string_view sjis,
                          std::string_view utf8) {
    return console.messages_in_utf8() ? utf8 : sjis;
}

} // namespace

void not_found(dos::console& console, input which, const std::string& name, std::string_view why) {
    console.err().put(name + std::string(japanese(console, not_found_sjis, not_found_utf8)));
    if (!name.empty())
        console.report(name + ": " + std::string(why));
    else
        no_name_given(console, which);
}

void no_name_given(dos::console& console, input which) {
    // A name is missing when no argument was taken for it: a list's name is
    // the one that holds '#' or '$', the log's any other.
    if (which == input::log)
        console.report("no log named on the command line");
    else
        console.report("no list named on the command line (a list's name holds # or $)");
}

dos::opened_file open_for_reading(dos::console& console, input which, const std::string& name) {
    dos::opened_file file = dos::open_input(name);
    if (!file) {
        not_found(console, which, name, file.reason());
        dos::end_run(1);
    }
    return file;
}

void read_failed(dos::console& console, std::string_view name, int error) {
    console.err().put(std::string(cannot_read) + std::string(name) + "\n");
    console.report_reason(name, error);
    dos::end_run(1);
}

void close_failed(dos::console& console, std::string_view name, int error) {
    console.err().put(std::string(cannot_close) + std::string(name) + "\n");
    if (error != 0)
        console.report_reason(name, error);
    dos::end_run(255);
}

void too_large(dos::console& console, const std::string& name) {
    if (console.quiet())
        return;
    console.err().put(name + std::string(japanese(console, too_large_sjis, too_large_utf8)));
    console.warn(name + ": only its first 4401 lines are read; -a reads them all");
}

void refuse_utf8_list(dos::console& console, std::string_view name, dos::utf8_verdict verdict) {
    if (verdict == dos::utf8_verdict::utf8)
        dos::refuse_utf8(console, name);
}

void tell_utf8(dos::console& console, std::string_view name, dos::utf8_verdict verdict) {
    if (verdict != dos::utf8_verdict::shift_jis)
        dos::hint_utf8(console, name);
}

} // namespace dorvik
