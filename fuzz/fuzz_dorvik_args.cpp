// parse_args, take_mark and make_backup_name on arbitrary arguments: the
// input is the arguments, each ended by a zero byte. What the command line
// asks for, its flags, its names and the warnings about what the options did
// not read must be what the command-line rules give (absolute paths, "-"
// and "--", help, version and unknown options included), and the backup name
// of any list name must be that name in the same drive and directory with the
// extension "bak". The mark of the last -m must be the byte after its letter,
// unless -U or a UTF-8 locale reads a character there: then it is taken
// exactly when that character is one byte in CP932 (as iconv converts it)
// and, under -U, not a newline.
#include "dorvik_flags.hpp"
#include "dos_name.hpp"
#include "fuzz_support.hpp"
#include "mark.hpp"
#include "options.hpp"
#include "text_forms.hpp"
#include "two_encodings.hpp"
#include "utf8_view.hpp"

#include <iconv.h>
#include <memory>

using namespace dorvik;

namespace {

struct model {
    action what = action::usage;
    std::string flags; // the letters of the flags given, each once, in the order OBUqwa
    std::string log;
    std::string list;
    unsigned char mark = default_mark;
    std::string mark_arg;
    std::string unknown;
    std::vector<std::string> ignored;
};

std::vector<std::string> characters(std::string_view name);

// The name after its drive and its last directory separator, Shift-JIS
// characters taken whole.
std::string file_name_proper(std::string_view name) {
    std::vector<std::string> chars = characters(name);
    std::size_t base = chars.size() > 1 && chars[1] == ":" ? 2 : 0;
    for (std::size_t i = base; i < chars.size(); ++i) {
        if (chars[i] == "\\" || chars[i] == "/")
            base = i + 1;
    }
    std::string rest;
    for (std::size_t i = base; i < chars.size(); ++i)
        rest += chars[i];
    return rest;
}

bool holds_list_mark(std::string_view s) {
    return s.find_first_of("#$") != std::string_view::npos;
}

// The flag an option letter stands for, as one of "OBUqwa"; 0 for none.
char flag_of(char letter) {
    switch (letter) {
    case 'O':
    case 'o':
        return 'O';
    case 'B':
    case 'b':
        return 'B';
    case 'U':
    case 'u':
        return 'U';
    case 'Q':
    case 'q':
        return 'q';
    case 'W':
    case 'w':
        return 'w';
    case 'A':
    case 'a':
        return 'a';
    default:
        return 0;
    }
}

model model_args(const std::vector<std::string>& args) {
    model m;
    std::vector<std::string> names;
    std::string seen; // the flags, as given
    bool ended = false, asked = false;
    auto sorted_flags = [&] {
        std::string f;
        for (char c : std::string_view("OBUqwa"))
            if (seen.find(c) != std::string::npos)
                f += c;
        return f;
    };
    for (const std::string& a : args) {
        // '-' with more after it always starts an option; '/' only in an
        // argument of up to three bytes, as DOS options are.
        bool option =
            !ended && ((a.size() >= 2 && a[0] == '-') || (a.starts_with('/') && a.size() <= 3));
        if (!option) {
            names.push_back(a);
            asked = true;
            continue;
        }
        if (a == "--") {
            ended = true;
            continue;
        }
        if (a == "--help" || a == "--version") {
            m.what = a == "--help" ? action::help : action::version;
            m.flags = sorted_flags();
            return m;
        }
        char letter = a.size() > 1 ? a[1] : '\0';
        if (letter == 'M' || letter == 'm') {
            m.mark = a.size() > 2 ? static_cast<unsigned char>(a[2]) : default_mark;
            m.mark_arg = a;
            continue;
        }
        if (letter == 'H' || letter == 'h' || letter == '?') {
            m.what = action::help;
            m.flags = sorted_flags();
            return m;
        }
        char flag = flag_of(letter);
        if (flag == 0) {
            m.what = action::unknown_option;
            m.unknown = a;
            m.flags = sorted_flags();
            return m;
        }
        seen += flag;
        asked = true;
        if (a.size() > 2) {
            std::string w = a + ": only " + a.substr(0, 2) + " is read";
            bool letters = true;
            for (char c : a.substr(2))
                letters = letters && flag_of(c) != 0;
            if (letters) {
                w += "; give";
                for (char c : a.substr(2))
                    w += std::string(" ") + a[0] + c;
                w += " apart";
            }
            m.ignored.push_back(w);
        }
    }
    m.what = asked ? action::run : action::usage;
    m.flags = sorted_flags();
    // The list: the last name whose file name proper holds '#' or '$', or,
    // when none does, the last that holds one anywhere; the log: the last
    // other name.
    bool by_proper = std::any_of(names.begin(), names.end(), [](const std::string& n) {
        return holds_list_mark(file_name_proper(n));
    });
    for (const std::string& n : names) {
        if (holds_list_mark(by_proper ? file_name_proper(n) : n))
            m.list = n;
        else
            m.log = n;
    }
    return m;
}

using testing_support::flags_of;

// A name split into Shift-JIS characters: a lead byte and the byte after it
// are one character, unless that byte is '/', which no character ends in.
std::vector<std::string> characters(std::string_view name) {
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < name.size();) {
        auto c = static_cast<unsigned char>(name[i]);
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        std::size_t n = lead && i + 1 < name.size() && name[i + 1] != '/' ? 2 : 1;
        chars.emplace_back(name.substr(i, n));
        i += n;
    }
    return chars;
}

// The drive and directory of a name (everything up to its last separator)
// and the backup name: that, the base name, and ".bak".
struct backup_model {
    std::string place;
    std::string backup;
};

backup_model model_backup(std::string_view name) {
    std::vector<std::string> chars = characters(name);
    std::size_t start = chars.size() > 1 && chars[1] == ":" ? 2 : 0;
    std::size_t base = start;
    for (std::size_t i = start; i < chars.size(); ++i) {
        if (chars[i] == "\\" || chars[i] == "/")
            base = i + 1;
    }
    std::size_t ext = chars.size();
    for (std::size_t i = base; i < chars.size(); ++i) {
        if (chars[i] == ".")
            ext = i;
    }
    backup_model m;
    for (std::size_t i = 0; i < base; ++i)
        m.place += chars[i];
    m.backup = m.place;
    for (std::size_t i = base; i < ext; ++i)
        m.backup += chars[i];
    m.backup += ".bak";
    return m;
}

void check_backup(const std::string& name) {
    name_parts parts = split_name(name);
    FUZZ_CHECK(parts.drive + parts.dir + parts.base + parts.ext == name);
    std::string backup = make_backup_name(name);
    FUZZ_CHECK(backup.size() >= 4 && backup.compare(backup.size() - 4, 4, ".bak") == 0);
    backup_model expected = model_backup(name);
    FUZZ_CHECK(backup.compare(0, expected.place.size(), expected.place) == 0);
    FUZZ_CHECK(parts.drive + parts.dir == expected.place);
    FUZZ_CHECK(backup == expected.backup);
}

// The first UTF-8 character of s, by the rules written out byte by byte;
// empty when s does not begin with one.
std::string first_utf8(std::string_view s) {
    if (s.empty())
        return {};
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = at(0);
    if (b < 0x80)
        return std::string(s.substr(0, 1));
    std::size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || s.size() < n)
        return {};
    unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (at(1) < lo || at(1) > hi)
        return {};
    for (std::size_t i = 2; i < n; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return {};
    return std::string(s.substr(0, n));
}

// What iconv makes of a UTF-8 character in CP932; empty when it cannot.
std::string in_cp932(const std::string& utf8) {
    static iconv_t cd = iconv_open("CP932", "UTF-8");
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
    return testing_support::convert_whole(cd, utf8).value_or("");
}

// The mark of the command line `c`, sorted as `m` says, in the C locale or
// in a UTF-8 one.
void check_mark(const command_line& c, const model& m, bool utf8_locale) {
    std::string after = m.mark_arg.empty() ? "" : m.mark_arg.substr(2);
    std::string character = first_utf8(after);
    bool under_u = m.flags.find('U') != std::string::npos;
    bool as_character = under_u || (utf8_locale && character.size() > 1);
    FUZZ_CHECK(mark_is_a_character(c, utf8_locale) == as_character);
    std::optional<mark_style> got = take_mark(c, utf8_locale, &testing_support::cp932());
    if (after.empty()) {
        FUZZ_CHECK(got && got->byte == default_mark && got->ignored.empty());
        FUZZ_CHECK(got->utf8 == std::string(default_utf8_mark));
        return;
    }
    if (!as_character) {
        FUZZ_CHECK(got && got->byte == m.mark);
        FUZZ_CHECK(got->ignored.empty() == (after.size() == 1));
        return;
    }
    std::string sjis = character.empty() ? "" : in_cp932(character);
    bool taken = sjis.size() == 1 && !(under_u && character == "\n");
    FUZZ_CHECK(got.has_value() == taken);
    if (taken) {
        FUZZ_CHECK(got->byte == static_cast<unsigned char>(sjis[0]));
        FUZZ_CHECK(got->utf8 == character);
        FUZZ_CHECK(got->ignored.empty() == (after.size() == character.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string_view rest = fuzz::as_chars({data, size});
    while (!rest.empty() && args.size() < 64) {
        std::size_t end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::vector<const char*> argv{"dorvik"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    command_line c = parse_args(static_cast<int>(args.size() + 1), argv.data());
    model expected = model_args(args);
    FUZZ_CHECK(c.what == expected.what);
    FUZZ_CHECK(flags_of(c) == expected.flags);
    FUZZ_CHECK(c.unknown == expected.unknown);
    FUZZ_CHECK(c.mark == expected.mark);
    FUZZ_CHECK(c.mark_arg == expected.mark_arg);
    // A command line that is not sorted to its end has no names.
    if (c.what == action::run) {
        FUZZ_CHECK(c.log_name == expected.log);
        FUZZ_CHECK(c.list_name == expected.list);
        FUZZ_CHECK(c.ignored == expected.ignored);
        check_mark(c, expected, false);
        check_mark(c, expected, true);
    }

    check_backup(c.list_name);
    for (const std::string& a : args)
        check_backup(a);
    return 0;
}
