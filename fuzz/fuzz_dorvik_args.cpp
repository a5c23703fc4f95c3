// parse_args and make_backup_name on arbitrary arguments: the input is the
// arguments, each ended by a zero byte. The option word and the names must be
// what the command-line rules give (absolute paths, help, version and unknown
// options included), and the backup name of any list name must be that name
// in the same drive and directory with the extension "bak". Under -U the mark
// of the last -m must be taken exactly when its first UTF-8 character is one
// byte in CP932 (as iconv converts it) and not a newline.
#include "backup_name.hpp"
#include "fuzz_support.hpp"
#include "marker.hpp"
#include "options.hpp"
#include "state.hpp"
#include "text_forms.hpp"
#include "utf8_view.hpp"

#include <iconv.h>
#include <memory>

using namespace dorvik;

namespace {

struct command_line {
    std::uint16_t options = 0;
    std::string log;
    std::string list;
    unsigned char mark = default_mark;
    std::string mark_arg; // after the letter of the last -m
};

// What one argument is on the command line; a name is sorted into the list
// or the log once the whole command line is known.
enum class kind { help, version, unknown, overwrite, no_backup, mark, utf8, name };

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

kind kind_of(const std::string& a) {
    if (a == "--help")
        return kind::help;
    if (a == "--version")
        return kind::version;
    // '-' always starts an option; '/' only in an argument of up to three
    // bytes, as DOS options are: a longer one is an absolute path.
    bool option = a.starts_with('-') || (a.starts_with('/') && a.size() <= 3);
    if (!option)
        return kind::name;
    switch (a.size() > 1 ? a[1] : '\0') {
    case 'O':
    case 'o':
        return kind::overwrite;
    case 'B':
    case 'b':
        return kind::no_backup;
    case 'M':
    case 'm':
        return kind::mark;
    case 'U':
    case 'u':
        return kind::utf8;
    case 'H':
    case 'h':
    case '?':
        return kind::help;
    default:
        return kind::unknown;
    }
}

command_line model_args(const std::vector<std::string>& args) {
    command_line c;
    std::vector<std::string> names;
    for (const std::string& a : args) {
        switch (kind_of(a)) {
        // The first of these ends the command line; it is all that counts.
        case kind::help:
            c.options = OPT_HELP;
            return c;
        case kind::version:
            c.options = OPT_VERSION;
            return c;
        case kind::unknown:
            c.options = OPT_UNKNOWN;
            return c;
        case kind::overwrite:
            c.options |= OPT_OVERWRITE;
            break;
        case kind::no_backup:
            c.options |= OPT_NOBACKUP;
            break;
        case kind::mark:
            c.mark = a.size() > 2 ? static_cast<unsigned char>(a[2]) : default_mark;
            c.mark_arg = a.substr(2);
            break;
        case kind::utf8:
            c.options |= OPT_UTF8;
            break;
        case kind::name:
            names.push_back(a);
            break;
        }
    }
    // The list: the last name whose file name proper holds '#' or '$', or,
    // when none does, the last that holds one anywhere; the log: the last
    // other name.
    bool by_proper = std::any_of(names.begin(), names.end(), [](const std::string& n) {
        return holds_list_mark(file_name_proper(n));
    });
    for (const std::string& n : names) {
        if (holds_list_mark(by_proper ? file_name_proper(n) : n)) {
            c.list = n;
            c.options |= ARG_LIST;
        } else {
            c.log = n;
            c.options |= ARG_LOG;
        }
    }
    return c;
}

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

void check_utf8_mark(const command_line& expected) {
    static std::unique_ptr<dos::cp932_converter> converter = dos::cp932_converter::open();
    FUZZ_CHECK(converter != nullptr);
    std::string mark = expected.mark_arg.empty() ? "\xEF\xBE\x9A" : first_utf8(expected.mark_arg);
    std::string sjis = mark.empty() ? "" : in_cp932(mark);
    bool taken = sjis.size() == 1 && mark != "\n";
    unsigned char before = mark_char;
    FUZZ_CHECK(take_utf8_mark(*converter) == taken);
    if (taken) {
        FUZZ_CHECK(utf8_mark == mark);
        FUZZ_CHECK(mark_char == static_cast<unsigned char>(sjis[0]));
    } else {
        FUZZ_CHECK(mark_char == before);
    }
    utf8_mark = default_utf8_mark;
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

    log_name.clear();
    list_name.clear();
    mark_arg.clear();
    mark_char = default_mark;
    std::uint16_t options = parse_args(static_cast<int>(args.size() + 1), argv.data());
    command_line expected = model_args(args);
    FUZZ_CHECK(options == expected.options);
    // A command line that is not sorted to its end leaves the names as far
    // as it got; only a sorted one has names to compare.
    bool stopped = (options & (OPT_HELP | OPT_VERSION | OPT_UNKNOWN)) != 0;
    FUZZ_CHECK(stopped || log_name == expected.log);
    FUZZ_CHECK(stopped || list_name == expected.list);
    FUZZ_CHECK(mark_char == expected.mark);
    if ((options & OPT_UTF8) != 0 && !stopped)
        check_utf8_mark(expected);
    mark_char = default_mark;

    check_backup(list_name);
    for (const std::string& a : args)
        check_backup(a);
    return 0;
}
