// A whole vorunda run in memory, without and with -a: message list bytes in,
// tree file bytes and warnings out. Checks what read_list stored against the
// list rules, the refusal of a text that is not a list, the tree table against
// its invariants and an independent placement of the replies, every written
// line against the prefix it must carry for its row, and the warnings against
// what the list leaves out.
#include "builder.hpp"
#include "console_capture.hpp"
#include "fuzz_support.hpp"
#include "left_out.hpp"
#include "reader.hpp"
#include "tables.hpp"
#include "text_forms.hpp"
#include "utf8_view.hpp"
#include "writer.hpp"

#include <cstring>
#include <iconv.h>
#include <memory>
#include <utility>

using namespace vorunda;

namespace {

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

// "1 line", "2 lines".
std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the reader takes of a list and what it leaves out.
struct list_model {
    std::vector<msg> taken;
    std::vector<std::size_t> taken_line; // the physical line of each entry
    bool refused = false;                // a text that gives no message is more than white space
    std::string warnings;                // about the text left out, before the tree is drawn
};

// The lines read_list takes and their numbers; checks the tables against them.
list_model check_list(std::string_view file) {
    std::string text = fuzz::dos_text(file, false);
    std::vector<std::string> lines = fuzz::pieces(text, line_text);
    list_model m;
    std::size_t line = 1;           // the physical line of the next piece
    bool continued = false;         // the next piece is the rest of a line of 80 bytes or more
    std::size_t end = lines.size(); // the first piece left out
    const char* why = nullptr;
    std::size_t splits = 0, first_split = 0, last_split = 0;
    for (std::size_t p = 0; p < lines.size(); ++p) {
        if (m.taken.size() == max_lines) {
            end = p;
            why = ", after 2048 messages";
            break;
        }
        std::string_view t = fuzz::up_to_zero(lines[p]);
        msg l{model_number(t), 0};
        if (l.number == 0) {
            end = p;
            why = continued ? ", a line of 80 bytes or more" : ", which has no message number";
            break;
        }
        // The parent field: five bytes, four bytes after the first colon.
        std::size_t colon = t.find(':');
        if (colon != std::string_view::npos && colon + 4 < t.size())
            l.parent = model_number(t.substr(colon + 4, 5));
        m.taken.push_back(l);
        m.taken_line.push_back(line);
        if (continued && (splits == 0 || line != last_split)) {
            if (splits++ == 0)
                first_split = line;
            last_split = line;
        }
        continued = lines[p].back() != '\n';
        line += continued ? 0 : 1;
    }
    std::string left_out;
    for (std::size_t p = end; p < lines.size(); ++p)
        left_out += lines[p];
    bool blank = std::all_of(left_out.begin(), left_out.end(), is_white);
    m.refused = m.taken.empty() && !blank;
    if (!blank) {
        std::size_t total = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                            (text.back() == '\n' ? 0 : 1);
        m.warnings += "vorunda: list: the list ends at line " + std::to_string(line) + why + "; " +
                      count_of(total - line + 1, "line is", "lines are") +
                      " left out of the tree\r\n";
    }
    if (splits > 0)
        m.warnings += "vorunda: list: line " + std::to_string(first_split) +
                      " is longer than 80 bytes, and its rest is read as a message of its own (" +
                      count_of(splits, "such line", "such lines") + ")\r\n";
    if (m.refused)
        return m; // the run ends in read_list

    for (std::size_t i = 0; i < m.taken.size(); ++i) {
        FUZZ_CHECK(msg_link[i].number == m.taken[i].number);
        FUZZ_CHECK(msg_link[i].parent == m.taken[i].parent);
        FUZZ_CHECK(list_line[i] != nullptr);
        // The text and its terminator; every byte after them stays zero.
        FUZZ_CHECK(std::memcmp(list_line[i], lines[i].data(), lines[i].size()) == 0);
        for (std::size_t k = lines[i].size(); k < line_size; ++k)
            FUZZ_CHECK(list_line[i][k] == 0);
    }
    if (m.taken.size() < max_lines) {
        FUZZ_CHECK(msg_link[m.taken.size()].number == 0);
        // The buffer of the read that ended the list is the last one.
        FUZZ_CHECK(list_line[m.taken.size()] != nullptr);
        if (m.taken.size() + 1 < max_lines)
            FUZZ_CHECK(list_line[m.taken.size() + 1] == nullptr);
    }
    return m;
}

enum class ending { complete, over, over_reply };

// What follows "over" or "OVER" on standard error for the list "list".
const std::string table_full =
    "vorunda: list: its tree fills the table of 2048 rows; no tree is written\r\n";

struct placement {
    std::vector<tree_entry> rows;
    ending end = ending::complete;
};

// Places the replies to `number` (entry `entry`) at `level`, each followed by
// its own; false when the table overflowed.
bool place_replies(const std::vector<msg>& links, placement& p, std::uint16_t number,
                   std::size_t entry, std::uint16_t level) {
    std::size_t newest = 0;
    bool placed = false;
    for (std::size_t k = entry + 1; k < links.size(); ++k) {
        if (links[k].parent != number)
            continue;
        if (p.rows.size() == max_lines) {
            p.end = ending::over_reply;
            return false;
        }
        newest = p.rows.size();
        placed = true;
        p.rows.push_back({links[k].number, level, 0, static_cast<std::uint16_t>(k)});
        if (!place_replies(links, p, links[k].number, k, static_cast<std::uint16_t>(level + 1)))
            return false;
    }
    if (placed)
        p.rows[newest].last = 1;
    return true;
}

// The rows of the tree; with `all`, an entry that no row shows when the
// roots are sought reaches it starts a thread of its own.
placement place(const std::vector<msg>& links, bool all) {
    placement p;
    for (std::size_t i = 0; i < links.size(); ++i) {
        bool shown = std::any_of(p.rows.begin(), p.rows.end(),
                                 [&](const tree_entry& row) { return row.index == i; });
        if (links[i].parent >= links[0].number && !(all && !shown))
            continue; // not a root
        if (p.rows.size() == max_lines) {
            p.end = ending::over;
            return p;
        }
        p.rows.push_back({links[i].number, 0, 0, static_cast<std::uint16_t>(i)});
        if (p.rows.size() == max_lines) {
            p.end = ending::over;
            return p;
        }
        if (!place_replies(links, p, links[i].number, i, 1))
            return p;
    }
    return p;
}

bool same_row(const tree_entry& a, const tree_entry& b) {
    return a.number == b.number && a.level == b.level && a.last == b.last && a.index == b.index;
}

// The invariants the writer relies on, checked on the table alone.
void check_invariants(std::size_t rows, bool all) {
    FUZZ_CHECK(rows <= max_lines);
    for (std::size_t r = rows; r < max_lines; ++r)
        FUZZ_CHECK(same_row(tree_row[r], tree_entry{}));
    if (rows == 0)
        return;
    FUZZ_CHECK(tree_row[0].level == 0);

    // open[d]: the row of level d on the path to the current row.
    std::vector<std::size_t> open;
    // For every row, the last reply placed under it so far.
    std::vector<std::size_t> last_child(rows, SIZE_MAX);
    for (std::size_t r = 0; r < rows; ++r) {
        const tree_entry& row = tree_row[r];
        FUZZ_CHECK(row.number != 0);
        FUZZ_CHECK(row.index < max_lines);
        FUZZ_CHECK(row.number == msg_link[row.index].number);
        std::size_t d = row.level;
        // Depth first: a row of level d follows a row of level d - 1 or deeper.
        FUZZ_CHECK(d <= open.size());
        open.resize(d);
        if (d == 0) {
            FUZZ_CHECK(row.last == 0);
            FUZZ_CHECK(all || msg_link[row.index].parent < msg_link[0].number);
        } else {
            const tree_entry& parent = tree_row[open.back()];
            FUZZ_CHECK(msg_link[row.index].parent == parent.number);
            FUZZ_CHECK(row.index > parent.index);
            if (last_child[open.back()] != SIZE_MAX)
                FUZZ_CHECK(tree_row[last_child[open.back()]].last == 0);
            last_child[open.back()] = r;
        }
        open.push_back(r);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        if (last_child[r] != SIZE_MAX)
            FUZZ_CHECK(tree_row[last_child[r]].last == 1);
    }
}

constexpr unsigned char branch[] = {0x84, 0xB0}; // ┣
constexpr unsigned char corner[] = {0x84, 0xAF}; // ┗
constexpr unsigned char bar[] = {0x84, 0xAB};    // ┃
constexpr unsigned char blank[] = {0x20, 0x20};  // two spaces

void append_cell(std::string& s, const unsigned char (&cell)[2]) {
    s += static_cast<char>(cell[0]);
    s += static_cast<char>(cell[1]);
}

// Each row's line: a space, a cell per ancestor (a bar under a root or a
// reply that is not the last, a blank under a last reply), the row's own mark,
// then the list line without its leading spaces.
void check_tree(std::string_view written, std::size_t rows) {
    std::vector<std::size_t> open;
    std::size_t pos = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const tree_entry& row = tree_row[r];
        std::size_t d = row.level;
        open.resize(d);
        std::string prefix = " ";
        for (std::size_t k = 0; k < d; ++k)
            append_cell(prefix, tree_row[open[k]].last == 1 ? blank : bar);
        append_cell(prefix, d > 0 && row.last == 1 ? corner : branch);
        FUZZ_CHECK(prefix.size() == 2 * d + 3);
        FUZZ_CHECK(written.substr(pos, prefix.size()) == prefix);
        pos += prefix.size();

        std::string text(fuzz::as_chars(list_line[row.index]));
        text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
        // Every row ends with a line end, a text without its newline too.
        if (text.empty() || text.back() != '\n')
            text += '\n';
        std::string line = fuzz::dos_output(text);
        FUZZ_CHECK(written.substr(pos, line.size()) == line);
        pos += line.size();
        open.push_back(r);
    }
    FUZZ_CHECK(pos == written.size());
}

// The line about the entries that no row shows, as the run prints it last.
std::string unshown_warning(const list_model& m, const placement& p) {
    std::size_t unshown = 0, first = 0;
    for (std::size_t i = 0; i < m.taken.size(); ++i) {
        bool shown = std::any_of(p.rows.begin(), p.rows.end(),
                                 [&](const tree_entry& row) { return row.index == i; });
        if (!shown && unshown++ == 0)
            first = m.taken_line[i];
    }
    if (unshown == 0)
        return "";
    if (unshown == 1)
        return "vorunda: list: 1 message is not in the tree: no message placed before it is its "
               "parent (line " +
               std::to_string(first) + "); vorunda -a shows it\r\n";
    return "vorunda: list: " + std::to_string(unshown) +
           " messages are not in the tree: no message placed before them is their parent (the "
           "first at line " +
           std::to_string(first) + "); vorunda -a shows them\r\n";
}

// UTF-8 as its rules say: the characters of a text, or where it breaks them.
struct utf8_model {
    bool valid = true;
    std::size_t bad_line = 0; // the line (from 1) of the first byte that breaks it
    bool multibyte = false;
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
        m.chars.emplace_back(code, s.substr(i, n));
        line += b == '\n';
        i += n;
    }
    return m;
}

// A character's CP932 form as iconv gives it; 〓 when it gives none.
std::string cp932_form(std::string_view utf8) {
    static iconv_t cd = iconv_open("CP932", "UTF-8");
    return testing_support::cp932_form(cd, utf8);
}

struct run_outcome {
    int status = 0;
    bool built = false;
    std::string console;
    std::string tree;
};

run_outcome run_stages(std::span<const std::uint8_t> input, bool all, bool utf8) {
    static std::unique_ptr<dos::cp932_converter> converter = dos::cp932_converter::open();
    FUZZ_CHECK(converter != nullptr);
    clear_tables();
    show_all = all;
    utf8_list.converter = utf8 ? converter.get() : nullptr;
    run_outcome r;
    testing_support::console_capture capture;
    dos::set_program_name("vorunda");
    dos::text_writer tree_out(r.tree, 4096);
    std::optional<int> ended = testing_support::end_status([&] {
        read_list_bytes(input, "list");
        build_tree("list");
        r.built = true;
        write_tree(tree_out);
        FUZZ_CHECK(tree_out.flush());
        report_left_out("list");
    });
    r.status = ended.value_or(0);
    r.console = capture.out() + capture.err();
    return r;
}

// The list in UTF-8 under -U: refused with its line when it is not UTF-8;
// else the run of its text seen as CP932 (CRs dropped, up to a Ctrl-Z, the
// byte order mark unseen), with the tree in UTF-8 that is that run's tree
// once seen, but for the row ends (those of the first line) and the byte
// order mark, which comes first. A line whose 80-byte piece would end inside
// a character as seen is cut otherwise, whole characters kept: such a list
// is only checked to be drawn in valid UTF-8.
void run_utf8(std::span<const std::uint8_t> input, bool all) {
    std::string_view file = fuzz::as_chars(input);
    utf8_model m = model_utf8(file);
    run_outcome u = run_stages(input, all, true);
    clear_tables();
    if (!m.valid) {
        FUZZ_CHECK(u.status == 1 && !u.built);
        FUZZ_CHECK(u.console ==
                   "vorunda: list: line " + std::to_string(m.bad_line) + " is not UTF-8\r\n");
        return;
    }
    // The text as seen, and where its double-byte characters begin.
    std::string seen;
    std::vector<bool> lead;
    bool bom = file.starts_with("\xEF\xBB\xBF");
    for (std::size_t i = bom ? 1 : 0; i < m.chars.size(); ++i) {
        std::string_view c = m.chars[i].second;
        if (c == "\x1A")
            break;
        if (c == "\r")
            continue;
        std::string form = c.size() == 1 ? std::string(c) : cp932_form(c);
        lead.push_back(form.size() == 2);
        if (form.size() == 2)
            lead.push_back(false);
        seen += form;
    }
    bool straddles = false;
    std::size_t at = 0;
    for (const std::string& piece : fuzz::pieces(seen, line_text)) {
        at += piece.size();
        straddles =
            straddles || (piece.size() == line_text && piece.back() != '\n' && lead[at - 1]);
    }
    FUZZ_CHECK(!u.built || model_utf8(u.tree).valid);
    if (straddles)
        return;
    run_outcome plain =
        run_stages({reinterpret_cast<const std::uint8_t*>(seen.data()), seen.size()}, all, false);
    clear_tables();
    FUZZ_CHECK(u.status == plain.status && u.built == plain.built);
    FUZZ_CHECK(u.console == plain.console);
    if (!plain.built)
        return;
    std::string_view tree = u.tree;
    FUZZ_CHECK(tree.starts_with("\xEF\xBB\xBF") == bom);
    if (bom)
        tree.remove_prefix(3);
    utf8_model drawn = model_utf8(tree);
    std::string tree_seen;
    for (const auto& c : drawn.chars)
        tree_seen += c.second.size() == 1 ? std::string(c.second) : cp932_form(c.second);
    std::size_t lf = file.find('\n');
    bool crlf = lf != std::string_view::npos && lf > 0 && file[lf - 1] == '\r';
    std::string expected = plain.tree;
    if (!crlf) {
        for (std::size_t k = 0; (k = expected.find("\r\n", k)) != std::string::npos;)
            expected.erase(k, 1);
    }
    FUZZ_CHECK(tree_seen == expected);
}

void run_once(std::span<const std::uint8_t> input, bool all) {
    run_outcome r = run_stages(input, all, false);
    int status = r.status;
    bool built = r.built;
    const std::string& tree = r.tree;
    // A list that is UTF-8 with a character of several bytes is named so.
    utf8_model m = model_utf8(fuzz::as_chars(input));
    FUZZ_CHECK(list_seen.looks_utf8 == (m.valid && m.multibyte) || !built);
    std::string console = r.console;

    list_model list = check_list(fuzz::as_chars(input));
    if (list.refused) {
        FUZZ_CHECK(!built && status == 1 && console == "\r\nNo message in list");
        clear_tables();
        return;
    }
    placement expected = place(list.taken, all);
    FUZZ_CHECK(row_count == expected.rows.size());
    for (std::size_t r = 0; r < expected.rows.size(); ++r)
        FUZZ_CHECK(same_row(tree_row[r], expected.rows[r]));

    switch (expected.end) {
    case ending::complete:
        FUZZ_CHECK(built && status == 0);
        FUZZ_CHECK(console == list.warnings + unshown_warning(list, expected));
        FUZZ_CHECK(!all || unshown_warning(list, expected).empty());
        check_invariants(row_count, all);
        check_tree(tree, row_count);
        break;
    case ending::over:
        FUZZ_CHECK(!built && status == 1 && console == "over" + table_full);
        break;
    case ending::over_reply:
        FUZZ_CHECK(!built && status == 1 && console == "OVER" + table_full);
        break;
    }
    clear_tables();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run_once({data, size}, false);
    run_once({data, size}, true);
    run_utf8({data, size}, false);
    run_utf8({data, size}, true);
    return 0;
}
