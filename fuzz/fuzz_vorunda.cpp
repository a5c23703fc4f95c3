// Whole vorunda runs in memory, with the options a first byte picks: message
// list bytes in, tree bytes, console and status out. An independent model of
// the list rules (the reader's pieces, numbers and parent fields, the end of
// the list, a Ctrl-Z and what follows it; -a's whole lines and lines without
// a number), of the placement of the replies and of the prefixes gives the
// tree, the warnings and the failures that the run must print; a tree that
// is its own list must be written only when it leaves nothing out. Under -U
// the run of the UTF-8 list is compared with the run of its text seen as
// CP932. The reader must also take the same list whatever blocks the file
// comes in.
#include "console_capture.hpp"
#include "fuzz_support.hpp"
#include "list_source.hpp"
#include "reader.hpp"
#include "run.hpp"
#include "text_forms.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t max_lines = vorunda::max_lines;
constexpr std::size_t line_text = vorunda::line_text;

// The options that the first byte of an input picks.
struct fuzz_options {
    bool all = false;
    bool utf8 = false;
    bool quiet = false;
    bool bundled = false;  // "-aqU" rather than "-a" "-q" "-U"
    bool dashes = false;   // "--" after the options
    bool in_place = false; // the tree is the list itself
};

fuzz_options options_of(std::uint8_t b) {
    return {(b & 1) != 0, (b & 2) != 0, (b & 4) != 0, (b & 8) != 0, (b & 16) != 0, (b & 32) != 0};
}

struct msg {
    std::uint16_t number;
    std::uint16_t parent;
};

// The number rule: white space, one sign, digits, modulo 65536.
std::uint16_t model_number(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    unsigned value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = (value * 10 + static_cast<unsigned>(s[i] - '0')) % 65536;
    return static_cast<std::uint16_t>(negative ? (65536 - value) % 65536 : value);
}

bool is_white(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool all_white(std::string_view s, bool ctrl_z_too = false) {
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return is_white(c) || (ctrl_z_too && c == '\x1A'); });
}

std::string drop(std::string_view s, std::string_view bytes) {
    std::string out;
    for (char c : s) {
        if (bytes.find(c) == std::string_view::npos)
            out += c;
    }
    return out;
}

// "1 line", "2 lines".
std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The lines of a text, each with its newline, the last perhaps without.
std::vector<std::string> lines_of(std::string_view text) {
    return fuzz::pieces(text, static_cast<std::size_t>(-1));
}

// What the reader takes of a list and what it leaves out.
struct list_model {
    std::vector<msg> taken;
    std::vector<std::string> text;       // each entry's bytes
    std::vector<std::size_t> taken_line; // the physical line of each entry
    bool refused = false;                // no message, and more than white space
    std::string warnings_before;         // about the text left out, before the tree
    std::string warnings_after_split;    // the Ctrl-Z line
    std::string split_warning;
    std::set<std::size_t> lost_rest; // lines left out that hold more than white space
    bool zero_in_rest = false;
};

list_model model_list(std::string_view file, bool all, const std::string& name) {
    list_model m;
    if (all) {
        std::size_t line = 0;
        for (const std::string& l : lines_of(drop(file, "\r\x1A"))) {
            ++line;
            if (all_white(l))
                continue;
            std::string_view t = fuzz::up_to_zero(l);
            msg e{model_number(t), 0};
            std::size_t colon = t.find(':');
            if (e.number != 0 && colon != std::string_view::npos && colon + 4 < t.size())
                e.parent = model_number(t.substr(colon + 4, 5));
            m.taken.push_back(e);
            m.text.push_back(l);
            m.taken_line.push_back(line);
        }
        m.refused = std::none_of(m.taken.begin(), m.taken.end(),
                                 [](const msg& e) { return e.number != 0; }) &&
                    !m.taken.empty();
        return m;
    }

    std::size_t z = file.find('\x1A');
    std::string text = drop(file.substr(0, z), "\r");
    std::vector<std::string> pieces = fuzz::pieces(text, line_text);
    std::size_t line = 1;            // the physical line of the next piece
    bool continued = false;          // the next piece is the rest of a line of 80 bytes or more
    std::size_t end = pieces.size(); // the first piece left out
    const char* why = nullptr;
    std::size_t splits = 0, first_split = 0, last_split = 0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        if (m.taken.size() == max_lines) {
            end = p;
            why = ", after 2048 messages";
            break;
        }
        std::string_view t = fuzz::up_to_zero(pieces[p]);
        msg e{model_number(t), 0};
        if (e.number == 0) {
            end = p;
            why = continued ? ", a line of 80 bytes or more" : ", which has no message number";
            break;
        }
        // The parent field: five bytes, four bytes after the first colon.
        std::size_t colon = t.find(':');
        if (colon != std::string_view::npos && colon + 4 < t.size())
            e.parent = model_number(t.substr(colon + 4, 5));
        m.taken.push_back(e);
        m.text.push_back(pieces[p]);
        m.taken_line.push_back(line);
        if (continued && (splits == 0 || line != last_split)) {
            if (splits++ == 0)
                first_split = line;
            last_split = line;
        }
        continued = pieces[p].back() != '\n';
        line += continued ? 0 : 1;
    }
    std::string rest;
    for (std::size_t p = end; p < pieces.size(); ++p)
        rest += pieces[p];
    bool blank = all_white(rest);
    m.refused = m.taken.empty() && !blank;
    if (!blank) {
        std::size_t total = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                            (text.back() == '\n' ? 0 : 1);
        m.warnings_before = "vorunda: " + name + ": the list ends at line " + std::to_string(line) +
                            why + "; " + count_of(total - line + 1, "line is", "lines are") +
                            " left out of the tree\r\n";
    }
    std::size_t at = line;
    for (const std::string& l : lines_of(rest)) {
        if (!all_white(l))
            m.lost_rest.insert(at);
        ++at;
    }
    m.zero_in_rest = rest.find('\0') != std::string::npos;
    if (splits > 0)
        m.split_warning = "vorunda: " + name + ": line " + std::to_string(first_split) +
                          " is longer than 80 bytes, and its rest is read as a message of its "
                          "own (" +
                          count_of(splits, "such line", "such lines") + ")\r\n";
    if (z != std::string_view::npos) {
        std::size_t ctrl_z_line =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        std::string tail = drop(file.substr(z + 1), "\r");
        std::size_t k = ctrl_z_line;
        for (const std::string& l : lines_of(tail)) {
            if (!all_white(l, true))
                m.lost_rest.insert(k);
            ++k;
        }
        m.zero_in_rest = m.zero_in_rest || tail.find('\0') != std::string::npos;
        std::size_t after = static_cast<std::size_t>(std::count(tail.begin(), tail.end(), '\n')) -
                            (tail.starts_with('\n') ? 1 : 0) +
                            (!tail.empty() && tail.back() != '\n' ? 1 : 0);
        if (!all_white(tail, true))
            m.warnings_after_split = "vorunda: " + name +
                                     ": the text ends at a Ctrl-Z byte in line " +
                                     std::to_string(ctrl_z_line) + "; the " +
                                     count_of(after, "line after it is", "lines after it are") +
                                     " left out of the tree\r\n";
    }
    return m;
}

enum class ending { complete, over, over_reply };

struct tree_row {
    std::uint16_t number;
    std::size_t level;
    bool last;
    std::size_t index;
};

struct placement {
    std::vector<tree_row> rows;
    std::vector<bool> shown;
    ending end = ending::complete;
    std::size_t capacity = max_lines;
};

// Places the replies to `number` (entry `entry`) at `level`, each followed by
// its own; false when the table overflowed. A line without a number is
// nobody's reply.
bool place_replies(const std::vector<msg>& links, placement& p, std::uint16_t number,
                   std::size_t entry, std::size_t level) {
    std::size_t newest = 0;
    bool placed = false;
    for (std::size_t k = entry + 1; k < links.size(); ++k) {
        if (links[k].number == 0 || links[k].parent != number)
            continue;
        if (p.rows.size() == p.capacity) {
            p.end = ending::over_reply;
            return false;
        }
        newest = p.rows.size();
        placed = true;
        p.rows.push_back({links[k].number, level, false, k});
        p.shown[k] = true;
        if (!place_replies(links, p, links[k].number, k, level + 1))
            return false;
    }
    if (placed)
        p.rows[newest].last = true;
    return true;
}

// The rows of the tree; with `all`, an entry that no row shows when the
// roots are sought reaches it starts a thread of its own, and a line without
// a number is a root that takes no replies.
placement place(const std::vector<msg>& links, bool all) {
    placement p;
    p.shown.assign(links.size(), false);
    if (all)
        p.capacity = std::max(max_lines, 16 * links.size());
    std::uint16_t first = 0;
    for (const msg& m : links) {
        if (m.number != 0) {
            first = m.number;
            break;
        }
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
        bool title = links[i].number == 0;
        if (!title && links[i].parent >= first && !(all && !p.shown[i]))
            continue; // not a root
        if (p.rows.size() == p.capacity) {
            p.end = ending::over;
            return p;
        }
        p.rows.push_back({links[i].number, 0, false, i});
        p.shown[i] = true;
        if (p.rows.size() == p.capacity) {
            p.end = ending::over;
            return p;
        }
        if (!title && !place_replies(links, p, links[i].number, i, 1))
            return p;
    }
    return p;
}

// Each row's line: a space, a cell per ancestor (a bar under a root or a
// reply that is not the last, a blank under a last reply), the row's own mark,
// then the list line without its leading spaces, up to a zero byte, and a
// line end.
std::string draw(const placement& p, const list_model& m) {
    std::string tree;
    std::vector<std::size_t> open;
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
        const tree_row& row = p.rows[r];
        open.resize(row.level);
        tree += ' ';
        for (std::size_t k = 0; k < row.level; ++k)
            tree += p.rows[open[k]].last ? "  " : "\x84\xAB";        // ┃
        tree += row.level > 0 && row.last ? "\x84\xAF" : "\x84\xB0"; // ┗ ┣
        std::string text(fuzz::up_to_zero(m.text[row.index]));
        text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        tree += text + "\r\n";
        open.push_back(r);
    }
    return tree;
}

// The line about the entries that no row shows, as the run prints it last.
std::string unshown_warning(const list_model& m, const placement& p, const std::string& name) {
    std::size_t unshown = 0, first = 0;
    for (std::size_t i = 0; i < m.taken.size(); ++i) {
        if (!p.shown[i] && unshown++ == 0)
            first = m.taken_line[i];
    }
    std::string head = "vorunda: " + name + ": ";
    if (unshown == 0)
        return "";
    if (unshown == 1)
        return head + "1 message is not in the tree: no message placed before it is its parent " +
               "(line " + std::to_string(first) + "); vorunda -a shows it\r\n";
    return head + std::to_string(unshown) +
           " messages are not in the tree: no message placed before them is their parent (the "
           "first at line " +
           std::to_string(first) + "); vorunda -a shows them\r\n";
}

// UTF-8 as its rules say: the characters of a text, or where it breaks them.
struct utf8_model {
    bool valid = true;
    std::size_t bad_line = 0; // the line (from 1) of the first byte that breaks it
    bool multibyte = false;
    bool wide = false; // a character of three bytes or more
    std::vector<std::pair<char32_t, std::string_view>> chars;
};

utf8_model model_utf8(std::string_view s) {
    utf8_model m;
    std::size_t line = 1;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80                 ? 1
                        : b >= 0xC2 && b <= 0xDF ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
        char32_t code = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        bool ok = n > 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            code = code << 6 | (c & 0x3F);
        }
        // No overlong form, no surrogate, nothing above U+10FFFF.
        ok = ok && !(n == 3 && code < 0x800) && !(n == 4 && (code < 0x10000 || code > 0x10FFFF)) &&
             !(code >= 0xD800 && code <= 0xDFFF);
        if (!ok) {
            m.valid = false;
            m.bad_line = line;
            return m;
        }
        m.multibyte = m.multibyte || n > 1;
        m.wide = m.wide || n > 2;
        m.chars.emplace_back(code, s.substr(i, n));
        line += b == '\n';
        i += n;
    }
    return m;
}

// A character's CP932 form as iconv gives it; 〓 when it gives none. The
// conversion is opened once for the fuzzing process.
std::string cp932_form(std::string_view utf8) {
    static iconv_t cd = iconv_open("CP932", "UTF-8");
    return testing_support::cp932_form(cd, utf8);
}

// A run's outcome: its status, standard output and standard error, and, for
// a tree that is its own list, the list file after the run.
struct run_outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::string file;
};

std::vector<std::string> option_words(const fuzz_options& o) {
    std::vector<std::string> words;
    std::string bundle = "-";
    for (auto [on, letter] : {std::pair{o.all, 'a'}, {o.quiet, 'q'}, {o.utf8, 'U'}}) {
        if (!on)
            continue;
        if (o.bundled)
            bundle += letter;
        else
            words.push_back(std::string("-") + letter);
    }
    if (bundle.size() > 1)
        words.push_back(bundle);
    if (o.dashes)
        words.push_back("--");
    return words;
}

// The directory of the lists that are their own trees, made once for the
// fuzzing process and removed at its end.
struct scratch_dir {
    std::string path;
    scratch_dir() {
        char name[] = "/dev/shm/fuzz_vorunda.XXXXXX";
        char fallback[] = "/tmp/fuzz_vorunda.XXXXXX";
        const char* made = ::mkdtemp(name);
        if (made == nullptr)
            made = ::mkdtemp(fallback);
        FUZZ_CHECK(made != nullptr);
        path = made;
    }
    ~scratch_dir() {
        (void)::unlink((path + "/L").c_str());
        (void)::unlink((path + "/.vorunda-dorvik.lock").c_str());
        (void)::rmdir(path.c_str());
    }
};

std::string list_path() {
    static scratch_dir dir;
    return dir.path + "/L";
}

// Runs vorunda on `list` with the options `o`: the list from a memory file
// given as /dev/fd/9 and the tree to standard output, or, in place, a list
// file that is its own tree.
run_outcome run_vorunda(std::string_view list, const fuzz_options& o) {
    std::vector<std::string> args{"vorunda"};
    for (const std::string& w : option_words(o))
        args.push_back(w);
    std::string name;
    if (o.in_place) {
        name = list_path();
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd >= 0);
        FUZZ_CHECK(::write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size()));
        FUZZ_CHECK(::close(fd) == 0);
        args.push_back(name);
        args.push_back(name);
    } else {
        int fd = ::memfd_create("list", MFD_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
        FUZZ_CHECK(::write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size()));
        FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
        FUZZ_CHECK(::dup2(fd, 9) == 9);
        FUZZ_CHECK(::close(fd) == 0);
        args.push_back("/dev/fd/9");
        args.push_back("-");
    }
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    run_outcome r;
    {
        testing_support::console_capture cap("vorunda");
        r.status = vorunda::run(static_cast<int>(argv.size()), argv.data(), cap.console());
        r.out = cap.out();
        r.err = cap.err();
    }
    if (o.in_place) {
        std::FILE* f = std::fopen(name.c_str(), "rb");
        FUZZ_CHECK(f != nullptr);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            r.file.append(buf, n);
        std::fclose(f);
    } else {
        ::close(9);
    }
    return r;
}

// The console as the run prints it: the messages on one stream (standard
// error when the tree goes to standard output), the lines that begin with
// "vorunda:" on standard error, each on a line of its own.
struct console_model {
    bool messages_on_err;
    std::string out, err;
    std::string& messages() { return messages_on_err ? err : out; }
    void message(const std::string& text) { messages() += text; }
    void line(const std::string& text) {
        if (!err.empty() && err.back() != '\n')
            err += "\r\n";
        err += text;
    }
};

// The run of a Shift-JIS list (no -U) by the model, and the run of the tool
// compared with it.
void check_plain(std::string_view file, const fuzz_options& o) {
    const std::string name = o.in_place ? list_path() : "/dev/fd/9";
    run_outcome r = run_vorunda(file, o);
    console_model c{!o.in_place, "", ""};
    if (!o.quiet)
        c.message("\r\nVORUNDA v0.7");
    auto expect = [&](int status, const std::string& tree) {
        FUZZ_CHECK(r.status == status);
        FUZZ_CHECK(r.err == c.err);
        if (o.in_place) {
            FUZZ_CHECK(r.out == c.out);
            FUZZ_CHECK(r.file == (status == 0 ? tree : std::string(file)));
        } else {
            FUZZ_CHECK(r.out == (status == 0 ? tree : ""));
        }
    };

    // A list that is UTF-8 read as Shift-JIS: refused when it holds a
    // character of three bytes or more, else read with a hint.
    utf8_model u = model_utf8(file);
    const std::string is_utf8 =
        "vorunda: " + name + ": this file is UTF-8; give -U to read it as UTF-8\r\n";
    if (u.valid && u.wide) {
        c.line(is_utf8);
        expect(1, "");
        return;
    }
    list_model m = model_list(file, o.all, name);
    if (u.valid && u.multibyte && !o.quiet)
        c.line(is_utf8);
    if (m.refused) {
        c.message("\r\nNo message in " + name);
        expect(1, "");
        return;
    }
    placement p = place(m.taken, o.all);
    if (p.end != ending::complete) {
        c.message(p.end == ending::over ? "over" : "OVER");
        c.line("vorunda: " + name + ": its tree fills the table of " + std::to_string(p.capacity) +
               " rows; no tree is written\r\n");
        expect(1, "");
        return;
    }
    if (o.in_place) {
        // Every line that holds text the tree does not show, once.
        std::set<std::size_t> lost = m.lost_rest;
        bool zero_cut = m.zero_in_rest;
        for (std::size_t i = 0; i < m.taken.size(); ++i) {
            std::string_view t = m.text[i];
            std::size_t zero = t.find('\0');
            bool cut = zero != std::string_view::npos && !all_white(t.substr(zero + 1));
            zero_cut = zero_cut || cut;
            if (!p.shown[i] || cut)
                lost.insert(m.taken_line[i]);
        }
        if (!lost.empty()) {
            c.line("vorunda: " + name + ": the tree would replace this list and leave out " +
                   count_of(lost.size(), "line", "lines") +
                   " of it; the list is kept as it was: give another tree name" +
                   (!o.all && !zero_cut ? ", or -a to keep every line in the tree" : "") + "\r\n");
            expect(1, "");
            return;
        }
    }
    std::string tree = draw(p, m);
    if (!o.quiet)
        for (const std::string& w : {m.warnings_before, m.split_warning, m.warnings_after_split,
                                     unshown_warning(m, p, name)})
            if (!w.empty())
                c.line(w);
    FUZZ_CHECK(!o.all || unshown_warning(m, p, name).empty());
    expect(0, tree);
}

// The list in UTF-8 under -U: refused with its line when it is not UTF-8;
// else the run of its text seen as CP932 (CRs dropped, up to a Ctrl-Z unless
// -a, the byte order mark unseen), with the tree in UTF-8 that is that run's
// tree once seen, but for the row ends (those of the first line) and the byte
// order mark, which comes first. A line whose 80-byte piece would end inside
// a character as seen is cut otherwise, whole characters kept: such a list
// is only checked to be drawn in valid UTF-8, as is one whose text seen is
// valid UTF-8 itself (its plain run refuses it or hints).
void check_utf8(std::string_view file, fuzz_options o) {
    o.in_place = false;
    utf8_model m = model_utf8(file);
    run_outcome u = run_vorunda(file, o);
    if (!m.valid) {
        FUZZ_CHECK(u.status == 1 && u.out.empty());
        FUZZ_CHECK(u.err == (o.quiet ? "" : "\r\nVORUNDA v0.7\r\n") + std::string("vorunda: ") +
                                "/dev/fd/9: line " + std::to_string(m.bad_line) +
                                " is not UTF-8\r\n");
        return;
    }
    // The file as seen, CRs dropped, a Ctrl-Z and what follows it kept (the
    // plain run treats them as the UTF-8 run does); and where the double-byte
    // characters of its text begin.
    std::string seen;
    std::vector<bool> lead;
    bool in_text = true;
    bool bom = file.starts_with("\xEF\xBB\xBF");
    for (std::size_t i = bom ? 1 : 0; i < m.chars.size(); ++i) {
        std::string_view c = m.chars[i].second;
        in_text = in_text && c != "\x1A";
        if (c == "\r")
            continue;
        std::string form = c.size() == 1 ? std::string(c) : cp932_form(c);
        if (in_text) {
            lead.push_back(form.size() == 2);
            if (form.size() == 2)
                lead.push_back(false);
        }
        seen += form;
    }
    bool straddles = false;
    std::size_t at = 0;
    for (const std::string& piece : fuzz::pieces(seen.substr(0, lead.size()), line_text)) {
        at += piece.size();
        straddles =
            straddles || (piece.size() == line_text && piece.back() != '\n' && lead[at - 1]);
    }
    FUZZ_CHECK(u.status != 0 || model_utf8(u.out).valid);
    utf8_model seen_as = model_utf8(seen);
    if ((straddles && !o.all) || (seen_as.valid && seen_as.multibyte))
        return;
    fuzz_options plain_options = o;
    plain_options.utf8 = false;
    run_outcome plain = run_vorunda(seen, plain_options);
    FUZZ_CHECK(u.status == plain.status);
    FUZZ_CHECK(u.err == plain.err);
    if (plain.status != 0)
        return;
    std::string_view tree = u.out;
    FUZZ_CHECK(tree.starts_with("\xEF\xBB\xBF") == bom);
    if (bom)
        tree.remove_prefix(3);
    utf8_model drawn = model_utf8(tree);
    std::string tree_seen;
    for (const auto& c : drawn.chars)
        tree_seen += c.second.size() == 1 ? std::string(c.second) : cp932_form(c.second);
    std::size_t lf = file.find('\n');
    bool crlf = lf != std::string_view::npos && lf > 0 && file[lf - 1] == '\r';
    std::string expected = plain.out;
    if (!crlf) {
        for (std::size_t k = 0; (k = expected.find("\r\n", k)) != std::string::npos;)
            expected.erase(k, 1);
    }
    FUZZ_CHECK(tree_seen == expected);
}

// The reader takes the same list whatever blocks its file comes in.
void check_blocks(std::span<const std::uint8_t> input, const fuzz_options& o) {
    static std::unique_ptr<dos::cp932_converter> converter = dos::cp932_converter::open();
    FUZZ_CHECK(converter != nullptr);
    vorunda::read_options options{o.all, o.utf8 ? converter.get() : nullptr};
    auto read = [&](std::size_t block) {
        testing_support::console_capture cap("vorunda");
        vorunda::list_source source(input, block);
        vorunda::message_list list;
        std::optional<int> status = testing_support::end_status([&] {
            list = vorunda::read_list(source, options, cap.console(), cap.console().out(), "l");
        });
        return std::make_tuple(status, std::move(list), cap.out() + cap.err());
    };
    auto whole = read(input.size() + 1);
    for (std::size_t block : {1, 3, 64})
        FUZZ_CHECK(read(block) == whole);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    fuzz_options o = options_of(data[0]);
    std::span<const std::uint8_t> list(data + 1, size - 1);
    std::string_view file = fuzz::as_chars(list);
    if (o.utf8)
        check_utf8(file, o);
    else
        check_plain(file, o);
    check_blocks(list, o);
    return 0;
}
