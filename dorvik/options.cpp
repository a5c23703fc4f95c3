#include "options.hpp"

#include "console.hpp"
#include "state.hpp"
#include "version.hpp"

#include <cstring>

namespace dorvik {

namespace {

// On DOS an argument that begins with '/' or '-' is an option, told by its
// second byte. A DOS option is a slash and at most two bytes (/O, /mC, /OB),
// so a longer argument that begins with '/' is an absolute path.
bool is_option(const char* arg) {
    return arg[0] == '-' || (arg[0] == '/' && std::strlen(arg) <= 3);
}

} // namespace

std::uint16_t parse_args(int argc, const char* const* argv) {
    std::uint16_t options = 0;
    for (int i = 1; i < argc; ++i) {
        const unsigned char* arg = reinterpret_cast<const unsigned char*>(argv[i]);
        if (std::strcmp(argv[i], "--help") == 0)
            return OPT_HELP;
        if (std::strcmp(argv[i], "--version") == 0)
            return OPT_VERSION;
        if (is_option(argv[i])) {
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
                break;
            case 'H':
            case 'h':
            case '?':
                return OPT_HELP;
            default:
                return OPT_UNKNOWN;
            }
        } else if (std::strpbrk(argv[i], "#$") != nullptr) {
            list_name = argv[i];
            options |= ARG_LIST;
        } else {
            log_name = argv[i];
            options |= ARG_LOG;
        }
    }
    return options;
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
