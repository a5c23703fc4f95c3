#include "options.hpp"

#include "marker.hpp"
#include "text_stream.hpp"

#include <cstring>

namespace dorvik {

std::string log_name;
std::string list_name;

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
    dos::std_err().put("DORVIK $Revision: 0.30 $ $State: Exp $\n");
}

void show_usage() {
    show_banner();
    dos::text_writer& out = dos::std_out();
    out.put(" usage: DORVIK [-O] [ -B] updownlog liblist\n");
    out.put("             -O: OverWrite to Original LIBLIST\n");
    out.put("             -B: Do Not Make bakup file(.bak) of LIBLIST\n");
    out.put("                                 when option -O is given\n");
}

} // namespace dorvik
