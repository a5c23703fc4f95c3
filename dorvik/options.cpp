#include "options.hpp"

#include "backup_name.hpp"
#include "legacy.hpp"
#include "state.hpp"
#include "utf8_view.hpp"
#include "version.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvik {

namespace {

constexpr std::string_view banner = "DORVIK $Revision: 0.30 $ $State: Exp $\n";
constexpr std::string_view usage[] = {
    " usage: DORVIK [-O] [ -B] updownlog liblist\n",
    "             -O: OverWrite to Original LIBLIST\n",
    "             -B: Do Not Make bakup file(.bak) of LIBLIST\n",
    "                                 when option -O is given\n",
};
// The answer to --version, before the project's version and a newline.
constexpr std::string_view version_name = "dorvik ";

// On DOS an argument that begins with '/' or '-' is an option, told by its
// second byte. A DOS option is a slash and at most two bytes (/O, /mC, /OB),
// so a longer argument that begins with '/' is an absolute path.
bool is_option(const char* arg) {
    return arg[0] == '-' || (arg[0] == '/' && std::strlen(arg) <= 3);
}

// Whether the file name proper of `name` (its base name and extension, as the
// backup's name is split) holds '#' or '$'.
bool marks_list_in_base(const char* name) {
    name_parts parts = split_name(name);
    return (parts.base + parts.ext).find_first_of("#$") != std::string::npos;
}

} // namespace

std::uint16_t parse_args(int argc, const char* const* argv) {
    std::uint16_t options = 0;
    std::vector<const char*> names;
    for (int i = 1; i < argc; ++i) {
        const unsigned char* arg = reinterpret_cast<const unsigned char*>(argv[i]);
        if (std::strcmp(argv[i], "--help") == 0)
            return OPT_HELP;
        if (std::strcmp(argv[i], "--version") == 0)
            return OPT_VERSION;
        if (!is_option(argv[i])) {
            names.push_back(argv[i]);
            continue;
        }
        switch (arg[1]) {
        case 'O':
        case 'o':
            options |= OPT_OVERWRITE;
            break;
        case 'B':
        case 'b':
            options |= OPT_NOBACKUP;
            break;
        case 'M':
        case 'm':
            mark_char = arg[2] != 0 ? arg[2] : default_mark;
            mark_arg = argv[i] + 2;
            break;
        case 'U':
        case 'u':
            options |= OPT_UTF8;
            break;
        case 'H':
        case 'h':
        case '?':
            return OPT_HELP;
        default:
            return OPT_UNKNOWN;
        }
    }

    // The list is the name with '#' or '$' in its file name proper; a '#'
    // or '$' in a directory name alone (/srv/bbs#2/up.log) does not make a
    // list of the log. Only when no file name holds one does a '#' or '$'
    // anywhere in the name count. A later name of either kind replaces an
    // earlier one.
    bool by_base = std::any_of(names.begin(), names.end(), marks_list_in_base);
    for (const char* name : names) {
        if (by_base ? marks_list_in_base(name) : std::strpbrk(name, "#$") != nullptr) {
            list_name = name;
            options |= ARG_LIST;
        } else {
            log_name = name;
            options |= ARG_LOG;
        }
    }
    return options;
}

bool take_utf8_mark(dos::cp932_converter& converter) {
    if (mark_arg.empty()) {
        utf8_mark = default_utf8_mark;
        mark_char = default_mark;
        return true;
    }
    std::span bytes(reinterpret_cast<const unsigned char*>(mark_arg.data()), mark_arg.size());
    dos::utf8_char c = dos::first_char(bytes);
    if (c.size == 0 || c.code == '\n')
        return false;
    dos::cp932_char form = converter.form(c.code);
    if (form.size != 1)
        return false;
    utf8_mark = mark_arg.substr(0, c.size);
    mark_char = form.bytes[0];
    return true;
}

void show_banner() {
    dos::std_err().put(banner);
}

void show_usage() {
    show_banner();
    for (std::string_view line : usage)
        dos::std_out().put(line);
}

void show_version() {
    dos::std_out().put(version_name);
    dos::std_out().put(dos::project_version);
    dos::std_out().put("\n");
}

} // namespace dorvik
