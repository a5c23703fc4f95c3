#include "options.hpp"

#include "console.hpp"
#include "state.hpp"

#include <cstring>

namespace dorvik {

std::uint16_t parse_args(int argc, const char* const* argv) {
    std::uint16_t options = 0;
    for (int i = 1; i < argc; ++i) {
        const unsigned char* arg = reinterpret_cast<const unsigned char*>(argv[i]);
        if (arg[0] == '-' || arg[0] == '/') {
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
            default:
                return 0;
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

} // namespace dorvik
