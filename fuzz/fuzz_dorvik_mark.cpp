// dorvik's marking, against models of the log reader and the marker built
// from the DOS text rules. The input is
//   one byte: the mark character (0: the default mark; a newline mark goes
//   out as CR LF like every newline),
//   one byte: '-' when the name list has no second area, or 0x40 plus the
//   options of the run: 1 -w, 2 -a, 4 -O, 8 -q (any other byte: none),
//   the log's bytes up to the first zero byte, then the list's bytes.
//
// The stages: read_log must fill the name list as the model does (each
// piece of 89 bytes a line, the areas' limits; with -a the name of every
// whole line, past Ctrl-Z bytes), and mark_list, given the model's names,
// must copy the list as the model does, however the list arrives: the copy is
// the list with its line ends written as CR LF, up to a Ctrl-Z, except that
// the 5th byte of each list line holds the mark or a space, unless it is a
// byte of a Shift-JIS double-byte character.
//
// The run: dorvik::run on the files, with the options, must write that copy
// to standard output, or with -O into the list, the list's bytes from its
// first Ctrl-Z on after it and the old list in the backup, and say on
// standard error what the models say it left out (a log too large, the
// text after a Ctrl-Z) and which file looks like UTF-8, a list that is
// UTF-8 for certain being refused; -q says only the refusal.
//
// Then the same log and list are read as UTF-8 (-U): a file that is not
// UTF-8 must be refused with its line and nothing written; otherwise the run
// must give what the plain run gives for the text as seen (each character's
// CP932 form, the byte order mark left out), its copy seen so, and keep the
// list's own bytes but for the character of each mark column; read in parts
// of a long line, the copy is the same.
#include "console_capture.hpp"
#include "fuzz_support.hpp"
#include "key.hpp"
#include "log.hpp"
#include "marker.hpp"
#include "name_list.hpp"
#include "run.hpp"
#include "text_forms.hpp"
#include "utf8_text.hpp"
#include "utf8_view.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unistd.h>

using namespace dorvik;
using testing_support::crlf_everywhere;
using testing_support::lines_of;

namespace {

struct options {
    bool has_second = true;
    bool whole = false;   // -w
    bool all = false;     // -a
    bool replace = false; // -O
    bool quiet = false;   // -q
};

options options_of(unsigned char b) {
    options o;
    if (b == '-')
        o.has_second = false;
    else if ((b & 0xF0) == 0x40)
        o = {true, (b & 1) != 0, (b & 2) != 0, (b & 4) != 0, (b & 8) != 0};
    return o;
}

// The key that the tool takes from a text (extract_name has a fuzz target of
// its own); empty for none.
std::string key_of(std::string_view text) {
    std::string copy(text);
    unsigned char key[key_size];
    const auto* p = reinterpret_cast<const unsigned char*>(copy.data());
    const unsigned char* found = extract_name(key, p, p + copy.size());
    return found != nullptr ? std::string(fuzz::as_chars(found)) : std::string();
}

struct name_list_model {
    std::string first = " ";
    std::string second;
    bool too_large = false;
};

name_list_model model_log(std::string_view log, bool has_second) {
    name_list_model m;
    std::size_t count = 0;
    std::string* area = &m.first;
    for (const std::string& line : fuzz::pieces(fuzz::dos_text(log, true), line_text)) {
        if (count == 0)
            m.first.clear();
        *area += key_of(fuzz::up_to_zero(line)) + " ";
        ++count;
        if (count == 2201) {
            if (!has_second)
                break;
            area = &m.second;
        }
        if (count > 4400) {
            m.too_large = true;
            break;
        }
    }
    return m;
}

// -a: every Ctrl-Z byte dropped, then each physical line (a CR right before
// its LF is its line end) gives the name of its text up to a zero byte;
// a line without one gives nothing.
name_list_model model_every_line(std::string_view log) {
    std::string text(log);
    text.erase(std::remove(text.begin(), text.end(), '\x1A'), text.end());
    name_list_model m;
    m.first.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t lf = text.find('\n', at);
        std::string line = text.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
        if (lf != std::string::npos && line.ends_with('\r'))
            line.pop_back();
        std::string key = key_of(fuzz::up_to_zero(line));
        if (!key.empty())
            m.first += key + " ";
        at = lf == std::string::npos ? text.size() : lf + 1;
    }
    if (m.first.empty())
        m.first = " ";
    return m;
}

// The line's characters as Shift-JIS reads them from its first byte: each
// is a lead byte (0x81-0x9F, 0xE0-0xFC) with the trail byte after it
// (0x40-0x7E, 0x80-0xFC), or a single byte. Gives the length of the
// character that holds byte `at`.
std::size_t character_length_at(std::string_view line, std::size_t at) {
    auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    std::size_t start = 0;
    for (;;) {
        std::size_t length = 1;
        if (start + 1 < line.size()) {
            auto lead = static_cast<unsigned char>(line[start]);
            auto trail = static_cast<unsigned char>(line[start + 1]);
            if ((in(lead, 0x81, 0x9F) || in(lead, 0xE0, 0xFC)) &&
                (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFC)))
                length = 2;
        }
        if (at < start + length)
            return length;
        start += length;
    }
}

// Whether the key occurs in the names: as a run of bytes in an area, or,
// with `whole`, as one of their entries.
bool named(const std::string& key, const name_list_model& names, bool whole) {
    if (key.empty())
        return false;
    if (!whole)
        return names.first.find(key) != std::string::npos ||
               names.second.find(key) != std::string::npos;
    for (const std::string* area : {&names.first, &names.second}) {
        for (std::size_t at = 0; at < area->size();) {
            std::size_t space = std::min(area->find(' ', at), area->size());
            if (area->compare(at, space - at, key) == 0 && space - at == key.size())
                return true;
            at = space + 1;
        }
    }
    return false;
}

// The marked copy of the list, walked line by line; checks each line of
// `written` byte by byte against it, to tell a wrong mark from a wrong copy.
void check_copy(std::string_view list, std::string_view written, const name_list_model& names,
                bool whole, unsigned char mark) {
    std::size_t pos = 0;
    bool continued = false; // the rest of a line longer than the buffer
    for (const std::string& source : fuzz::pieces(fuzz::dos_text(list, true), line_text)) {
        std::string line = source;
        // The 5th byte is the mark column of a list line; a line whose 5th
        // byte is its newline keeps it, so lines are never joined, and one
        // whose 5th byte is half of a double-byte character keeps it whole.
        bool has_mark = !continued && line.size() > mark_column && line[mark_column] != '\n' &&
                        character_length_at(line, mark_column) == 1;
        if (has_mark) {
            std::string key;
            std::string_view text = fuzz::up_to_zero(line);
            if (text.size() > key_text)
                key = key_of(text.substr(key_text));
            line[mark_column] = static_cast<char>(named(key, names, whole) ? mark : ' ');
        }
        continued = line.back() != '\n';

        std::string expected = fuzz::dos_output(line);
        std::string unmarked = fuzz::dos_output(source);
        std::string_view got = written.substr(pos, expected.size());
        FUZZ_CHECK(got.size() == expected.size());
        // A newline mark puts two bytes where the column stood.
        for (std::size_t i = 0; i < got.size() && mark != '\n'; ++i) {
            if (has_mark && i == mark_column)
                FUZZ_CHECK(static_cast<unsigned char>(got[i]) == mark || got[i] == ' ');
            else
                FUZZ_CHECK(got[i] == unmarked[i]);
        }
        FUZZ_CHECK(got == expected);
        pos += expected.size();
    }
    FUZZ_CHECK(pos == written.size());
}

// " が大きいので読み切れません" (the file is too large to be read to its end)
// in Shift-JIS, as the console gets it.
const std::string too_large_sjis = " \x82\xAA\x91\xE5\x82\xAB\x82\xA2\x82\xCC\x82\xC5"
                                   "\x93\xC7\x82\xDD\x90\xD8\x82\xEA\x82\xDC\x82\xB9"
                                   "\x82\xF1\r\n";

// The same in UTF-8, as the console gets it under -U.
const std::string too_large_utf8 = " \xE3\x81\x8C\xE5\xA4\xA7\xE3\x81\x8D\xE3\x81\x84\xE3\x81\xAE"
                                   "\xE3\x81\xA7\xE8\xAA\xAD\xE3\x81\xBF\xE5\x88\x87\xE3\x82\x8C"
                                   "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\r\n";

std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

dos::cp932_converter& converter() {
    static std::unique_ptr<dos::cp932_converter> c = dos::cp932_converter::open();
    FUZZ_CHECK(c != nullptr);
    return *c;
}

// The length of the UTF-8 character at the start of s, or 0 when s does not
// begin with one: the rules written out byte by byte. With `cut`, also the
// length of a character that the end of s cuts short.
std::size_t utf8_length(std::string_view s, bool cut = false) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = at(0);
    if (b < 0x80)
        return 1;
    std::size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || (s.size() < n && !cut))
        return 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b == 0xE0)
        lo = 0xA0;
    else if (b == 0xED)
        hi = 0x9F;
    else if (b == 0xF0)
        lo = 0x90;
    else if (b == 0xF4)
        hi = 0x8F;
    if (s.size() > 1 && (at(1) < lo || at(1) > hi))
        return 0;
    for (std::size_t i = 2; i < n && i < s.size(); ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return n;
}

// Where a text stops being UTF-8: the offset of the first broken sequence,
// or nothing.
std::optional<std::size_t> not_utf8_at(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_length(s.substr(i));
        if (n == 0)
            return i;
        i += n;
    }
    return std::nullopt;
}

// What a file read as Shift-JIS is, by the UTF-8 rule: UTF-8 whose other
// characters are all of two bytes, UTF-8 with one of three or more, or
// neither. Not `whole`: the bytes may go on, and a character that their end
// cuts short is no fault.
enum class verdict { shift_jis, two_byte, utf8 };
verdict judge(std::string_view s, bool whole) {
    bool multibyte = false;
    bool wide = false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_length(s.substr(i));
        if (n == 0) {
            if (!whole && utf8_length(s.substr(i), true) > s.size() - i)
                break; // cut by the end
            return verdict::shift_jis;
        }
        multibyte |= n > 1;
        wide |= n > 2;
        i += n;
    }
    return !multibyte ? verdict::shift_jis : wide ? verdict::utf8 : verdict::two_byte;
}

std::string hint(const std::string& name) {
    return "dorvik: " + name + ": this file is UTF-8; give -U to read it as UTF-8\r\n";
}

// The line about the text after the first Ctrl-Z of `file`, named `name`,
// whose lines `what`; empty when the rest holds nothing but white space.
std::string ctrl_z_line(std::string_view file, const std::string& name, const std::string& what) {
    std::size_t z = file.find('\x1A');
    if (z == std::string_view::npos)
        return "";
    std::string_view rest = file.substr(z + 1);
    if (rest.find_first_not_of(std::string_view(" \t\r\n\v\f\x1A", 7)) == std::string_view::npos)
        return "";
    std::size_t line =
        1 + static_cast<std::size_t>(std::count(file.begin(), file.begin() + z, '\n'));
    std::size_t lines = 0;
    std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
        lines = rest.empty() ? 0 : 1;
    } else {
        std::string_view first = rest.substr(0, lf);
        lines += first.size() > (first.ends_with('\r') ? 1u : 0u) ? 1 : 0;
        std::string_view after = rest.substr(lf + 1);
        lines += static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n'));
        std::size_t last = after.rfind('\n');
        lines += after.size() > (last == std::string_view::npos ? 0 : last + 1) ? 1 : 0;
    }
    return "dorvik: " + name + ": the text ends at a Ctrl-Z byte in line " + std::to_string(line) +
           "; the " + std::to_string(lines) +
           (lines == 1 ? " line after it is " : " lines after it are ") + what + "\r\n";
}

// What read_log says of the log: that it is too large, what its Ctrl-Z
// left out, that it looks like UTF-8.
std::string log_warnings(std::string_view log, const std::string& name, const options& o,
                         const name_list_model& names) {
    std::string err;
    if (o.all)
        return judge(log, true) != verdict::shift_jis ? hint(name) : "";
    if (names.too_large)
        err += name + too_large_sjis + "dorvik: " + name +
               ": only its first 4401 lines are read; -a reads them all\r\n";
    else
        err += ctrl_z_line(log, name, "not read");
    if (judge(log, false) != verdict::shift_jis)
        err += hint(name);
    return err;
}

// --------------------------------------------------------------- the stages

void check_read_log(std::string_view log, const options& o, const name_list_model& model) {
    testing_support::console_capture capture("dorvik");
    capture.console().set_quiet(o.quiet);
    name_list names = o.has_second ? name_list(o.all) : name_list::first_area_only();
    std::optional<int> status = testing_support::end_status([&] {
        read_log(capture.console(), bytes_of(log), "log", {o.all, nullptr}, names);
    });
    FUZZ_CHECK(status == std::nullopt); // nothing in memory can fail
    FUZZ_CHECK(fuzz::as_chars(names.first()) == model.first);
    FUZZ_CHECK((names.second() != nullptr ? fuzz::as_chars(names.second()) : "") == model.second);
    bool stopped_early =
        !o.all && !o.has_second && fuzz::pieces(fuzz::dos_text(log, true), line_text).size() > 2201;
    if (!stopped_early)
        FUZZ_CHECK(capture.err() == (o.quiet ? "" : log_warnings(log, "log", o, model)));
}

// mark_list over the model's names: read whole, in blocks as from a file,
// into a small output buffer, and with every line taking the general path,
// the copy is the model's.
void check_mark_list(std::string_view list, const options& o, const name_list_model& model,
                     unsigned char mark, std::size_t size) {
    testing_support::console_capture capture("dorvik");
    const log_names names(reinterpret_cast<const unsigned char*>(model.first.c_str()),
                          reinterpret_cast<const unsigned char*>(model.second.c_str()), o.whole);
    std::string text = fuzz::dos_text(list, true);
    std::string copy;
    {
        dos::text_reader in(bytes_of(list), dos::cr_rule::keep_lone);
        dos::text_writer out(copy, 4096);
        std::uint64_t lines = mark_list(capture.console(), out, in, names, mark, "list");
        FUZZ_CHECK(out.flush());
        std::string_view before_z = list.substr(0, list.find('\x1A'));
        FUZZ_CHECK(lines ==
                   static_cast<std::uint64_t>(std::count(before_z.begin(), before_z.end(), '\n')));
    }
    check_copy(list, copy, model, o.whole, mark);
    std::string in_blocks;
    {
        dos::text_reader in(bytes_of(list), dos::cr_rule::keep_lone, 1 + size % 97);
        dos::text_writer out(in_blocks, 2 + size % 61);
        mark_list(capture.console(), out, in, names, mark, "list");
        FUZZ_CHECK(out.flush());
    }
    FUZZ_CHECK(in_blocks == copy);
    std::string by_pieces;
    {
        dos::text_reader in(bytes_of(list), dos::cr_rule::keep_lone, 0, false);
        dos::text_writer out(by_pieces, 4096);
        mark_list(capture.console(), out, in, names, mark, "list");
        FUZZ_CHECK(out.flush());
    }
    FUZZ_CHECK(by_pieces == copy);
    FUZZ_CHECK(capture.err().empty());
}

// ------------------------------------------------------------------ the run

// A directory of the fuzz process's own, for the files of the runs.
class scratch_dir {
  public:
    scratch_dir() {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/fuzz-dorvik-XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~scratch_dir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void put(const std::string& name, std::string_view bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        FUZZ_CHECK(out.good());
    }
    std::optional<std::string> get(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void remove(const std::string& name) const { std::filesystem::remove(file(name)); }

  private:
    std::string path_;
};

const scratch_dir& scratch() {
    static const scratch_dir dir;
    return dir;
}

struct run_result {
    int status = 0;
    std::string out, err;
    std::optional<std::string> list, backup;
};

// dorvik::run on the log and the list as files, with the options; the mark
// given by -m unless it is the default.
run_result run_on_files(std::string_view log, std::string_view list, const options& o,
                        unsigned char mark, bool utf8 = false, const std::string& utf8_mark = "") {
    const scratch_dir& dir = scratch();
    dir.put("up.log", log);
    dir.put("LIB#.TXT", list);
    dir.remove("LIB#.bak");
    std::vector<std::string> args{"dorvik"};
    for (auto [on, flag] : {std::pair{o.whole, "-w"},
                            {o.all, "-a"},
                            {o.replace, "-O"},
                            {o.quiet, "-q"},
                            {utf8, "-U"}})
        if (on)
            args.emplace_back(flag);
    if (utf8 && !utf8_mark.empty())
        args.push_back("-m" + utf8_mark);
    else if (!utf8 && mark != default_mark)
        args.push_back("-m" + std::string(1, static_cast<char>(mark)));
    args.push_back(dir.file("up.log"));
    args.push_back(dir.file("LIB#.TXT"));
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    run_result r;
    dos::console console("dorvik", r.out, r.err);
    r.status = dorvik::run(static_cast<int>(args.size()), argv.data(), console);
    r.list = dir.get("LIB#.TXT");
    r.backup = dir.get("LIB#.bak");
    return r;
}

void check_run(std::string_view log, std::string_view list, const options& o,
               const name_list_model& names, unsigned char mark) {
    run_result r = run_on_files(log, list, o, mark);
    const std::string log_name = scratch().file("up.log");
    const std::string list_name = scratch().file("LIB#.TXT");
    std::string warnings = o.quiet ? "" : log_warnings(log, log_name, o, names);
    std::size_t z = list.find('\x1A');
    std::string_view after_z = z == std::string_view::npos ? "" : list.substr(z);
    bool refused =
        o.replace ? judge(list, true) == verdict::utf8 : judge(list, false) == verdict::utf8;
    if (refused) {
        // Nothing of the list is written, and no backup is made.
        FUZZ_CHECK(r.status == 1);
        FUZZ_CHECK(r.out.empty());
        FUZZ_CHECK(r.err == warnings + hint(list_name));
        FUZZ_CHECK(r.list == std::string(list));
        FUZZ_CHECK(!r.backup);
        return;
    }
    FUZZ_CHECK(r.status == 0);
    bool named_utf8 = judge(list, true) != verdict::shift_jis;
    if (!o.quiet && o.replace)
        warnings +=
            (named_utf8 ? hint(list_name) : "") + ctrl_z_line(list, list_name, "kept unmarked");
    else if (!o.quiet)
        warnings +=
            ctrl_z_line(list, list_name, "not copied") + (named_utf8 ? hint(list_name) : "");
    FUZZ_CHECK(r.err == warnings);
    if (o.replace) {
        FUZZ_CHECK(r.out.empty());
        FUZZ_CHECK(r.backup == std::string(list));
        FUZZ_CHECK(r.list.has_value() && r.list->ends_with(after_z));
        check_copy(list, std::string_view(*r.list).substr(0, r.list->size() - after_z.size()),
                   names, o.whole, mark);
    } else {
        FUZZ_CHECK(r.list == std::string(list));
        FUZZ_CHECK(!r.backup);
        check_copy(list, r.out, names, o.whole, mark);
    }
}

// --------------------------------------------------------------------- -U

// A UTF-8 text as seen: each character's CP932 form, the byte order mark at
// the start of a file (`file`) left out. `starts` gets, for each byte seen,
// whether a character of two bytes begins there.
std::string seen_text(std::string_view utf8, std::vector<bool>& starts, bool file = true) {
    if (file && utf8.starts_with("\xEF\xBB\xBF"))
        utf8.remove_prefix(3);
    std::string seen;
    while (!utf8.empty()) {
        dos::utf8_char c = dos::first_char(bytes_of(utf8));
        FUZZ_CHECK(c.size == utf8_length(utf8));
        dos::cp932_char form = converter().form(c.code);
        seen.append(reinterpret_cast<const char*>(form.bytes), form.size);
        starts.push_back(form.size == 2);
        if (form.size == 2)
            starts.push_back(false);
        utf8.remove_prefix(c.size);
    }
    return seen;
}

// The lines (from 0) of a text as seen whose 89-byte pieces end inside a
// double-byte character: in all pieces (`first_only` false), or in a line's
// first piece when more of the line follows.
std::vector<std::size_t> straddled_lines(const std::string& seen, const std::vector<bool>& starts,
                                         bool first_only) {
    std::vector<std::size_t> lines;
    std::size_t line = 0;
    std::size_t begin = 0;
    std::string_view text = std::string_view(seen).substr(0, seen.find('\x1A'));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            begin = i + 1;
            continue;
        }
        std::size_t at = i - begin;
        if (starts[i] && (first_only ? at == line_text - 1 : at % line_text == line_text - 1) &&
            (lines.empty() || lines.back() != line))
            lines.push_back(line);
    }
    return lines;
}

// The name list that read_log gives for the log, plain or under -U.
struct read_names {
    std::optional<int> status;
    std::string first, second, err;
};

read_names names_of(std::string_view log, const options& o, bool utf8) {
    testing_support::console_capture capture("dorvik");
    name_list names = o.has_second ? name_list(o.all) : name_list::first_area_only();
    read_names r;
    r.status = testing_support::end_status([&] {
        read_log(capture.console(), bytes_of(log), "log", {o.all, utf8 ? &converter() : nullptr},
                 names);
    });
    r.first = fuzz::as_chars(names.first());
    r.second = names.second() != nullptr ? std::string(fuzz::as_chars(names.second())) : "";
    r.err = capture.err();
    return r;
}

// mark_list on the UTF-8 list, read in parts of a line longer than `longest`
// bytes, over the names of the log read under -U.
std::string copy_in_parts(std::string_view log, std::string_view list, const options& o,
                          const std::string& mark, std::size_t longest) {
    testing_support::console_capture capture("dorvik");
    name_list names(o.all);
    read_log(capture.console(), bytes_of(log), "log", {o.all, &converter()}, names);
    const log_names lookup(names, o.whole);
    std::string copy;
    dos::text_writer out(copy, 4096);
    utf8_text in(capture.console(), bytes_of(list), "list", longest);
    in.check();
    mark_list(out, in, lookup, mark, converter());
    FUZZ_CHECK(out.flush());
    return copy;
}

void check_utf8_run(std::string_view log, std::string_view list, const options& given,
                    unsigned char mark_byte, std::size_t size) {
    options o = given;
    o.has_second = true;
    o.replace = false;
    // The mark: ﾚ, an ASCII character, or a half-width katakana.
    std::string mark(default_utf8_mark);
    if (mark_byte != 0 && mark_byte < 0x80 && mark_byte != '\n')
        mark = std::string(1, static_cast<char>(mark_byte));
    else if (mark_byte >= 0x80)
        mark = "\xEF\xBD" + std::string(1, static_cast<char>(0xA1 + mark_byte % 31));
    run_result got = run_on_files(log, list, o, 0, true, mark == default_utf8_mark ? "" : mark);
    const std::string log_name = scratch().file("up.log");
    const std::string list_name = scratch().file("LIB#.TXT");

    // A file that is not UTF-8, the log first: its line, status 1, nothing
    // written. The log is read before the list is opened, so a list that is
    // refused may come after the message of a log that is too large.
    for (auto [text, name] : {std::pair{log, log_name}, std::pair{list, list_name}}) {
        if (std::optional<std::size_t> bad = not_utf8_at(text)) {
            std::size_t line =
                1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + *bad, '\n'));
            std::string refused =
                "dorvik: " + name + ": line " + std::to_string(line) + " is not UTF-8\r\n";
            FUZZ_CHECK(got.status == 1);
            FUZZ_CHECK(got.out.empty());
            FUZZ_CHECK(got.err.ends_with(refused));
            return;
        }
    }
    FUZZ_CHECK(got.status == 0);
    FUZZ_CHECK(copy_in_parts(log, list, o, mark, 512 + size % 700) == got.out);

    // The copy keeps the list's bytes, but for at most one character of a
    // line, after four bytes as seen, which became a space or the mark.
    std::string_view copy = got.out;
    bool bom = list.starts_with("\xEF\xBB\xBF");
    FUZZ_CHECK(copy.starts_with("\xEF\xBB\xBF") == bom);
    std::vector<std::string> before = lines_of(list.substr(0, list.find('\x1A')));
    std::vector<std::string> after = lines_of(copy);
    FUZZ_CHECK(before.size() == after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        std::string_view a = before[i];
        std::string_view b = after[i];
        if (a == b)
            continue;
        std::size_t p = 0;
        while (p < a.size() && p < b.size() && a[p] == b[p])
            ++p;
        while (p > 0 && (static_cast<unsigned char>(a[p]) & 0xC0) == 0x80)
            --p;
        std::size_t n = utf8_length(a.substr(p));
        FUZZ_CHECK(n > 0);
        std::vector<bool> unused;
        std::string_view head = a.substr(i == 0 && bom ? 3 : 0, p - (i == 0 && bom ? 3 : 0));
        FUZZ_CHECK(seen_text(head, unused, false).size() == mark_column);
        std::string rest(a.substr(p + n));
        FUZZ_CHECK(b == std::string(a.substr(0, p)) + " " + rest ||
                   b == std::string(a.substr(0, p)) + mark + rest);
    }

    // Against the plain run of the text as seen. Where a piece of the log
    // ends inside a character, the log's lines differ from there on (not
    // with -a, which cuts no line); where the first piece of a list line
    // does, that line's key text does.
    std::vector<bool> log_starts;
    std::vector<bool> list_starts;
    std::string seen_log = seen_text(log, log_starts);
    std::string seen_list = seen_text(list, list_starts);
    if (!o.all && !straddled_lines(seen_log, log_starts, false).empty())
        return;
    std::vector<std::size_t> straddled = straddled_lines(seen_list, list_starts, true);
    read_names utf8_names = names_of(log, o, true);
    read_names plain_names = names_of(seen_log, o, false);
    FUZZ_CHECK(utf8_names.status == std::nullopt && plain_names.status == std::nullopt);
    FUZZ_CHECK(utf8_names.first == plain_names.first);
    FUZZ_CHECK(utf8_names.second == plain_names.second);
    // What the seen text says of itself as Shift-JIS (it may happen to be
    // UTF-8) is not said under -U.
    if (judge(seen_log, false) != verdict::shift_jis ||
        judge(seen_list, false) != verdict::shift_jis)
        return;
    std::vector<bool> unused;
    run_result plain = run_on_files(seen_log, seen_list, o,
                                    static_cast<unsigned char>(seen_text(mark, unused)[0]));
    FUZZ_CHECK(plain.status == 0);
    // The Japanese message of a large log is in UTF-8 under -U; the Ctrl-Z
    // lines count the same lines.
    std::string plain_err = plain.err;
    if (std::size_t at = plain_err.find(too_large_sjis); at != std::string::npos)
        plain_err.replace(at, too_large_sjis.size(), too_large_utf8);
    FUZZ_CHECK(got.err == plain_err);
    if (bom && copy.starts_with("\xEF\xBB\xBF"))
        copy.remove_prefix(3);
    std::string seen_copy = crlf_everywhere(seen_text(copy, unused, false));
    std::vector<std::string> want = lines_of(plain.out);
    std::vector<std::string> have = lines_of(seen_copy);
    FUZZ_CHECK(want.size() == have.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::find(straddled.begin(), straddled.end(), i) == straddled.end())
            FUZZ_CHECK(want[i] == have[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    unsigned char mark = data[0] == 0 ? default_mark : data[0];
    options o = options_of(data[1]);
    std::string_view rest = fuzz::as_chars({data + 2, size - 2});
    std::size_t split = rest.find('\0');
    std::string_view log = rest.substr(0, split);
    std::string_view list =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    name_list_model names = o.all ? model_every_line(log) : model_log(log, o.has_second);
    check_read_log(log, o, names);
    check_mark_list(list, o, names, mark, size);
    // A run always has the second area.
    if (!o.has_second)
        return 0;
    check_run(log, list, o, names, mark);
    check_utf8_run(log, list, o, data[0], size);
    return 0;
}
