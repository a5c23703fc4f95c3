#include "left_out.hpp"

#include "legacy.hpp"
#include "tables.hpp"

#include <string>

namespace vorunda {

namespace {

// "1 line", "2 lines".
std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void warn(const char* name, const std::string& text) {
    dos::report(std::string(name) + ": " + text);
}

} // namespace

void report_left_out(const char* name) {
    const list_survey& s = list_seen;
    if (s.end != list_end::text_end && !s.left_out_blank) {
        const char* why = s.end == list_end::no_number   ? ", which has no message number"
                          : s.end == list_end::long_line ? ", a line of 80 bytes or more"
                                                         : ", after 2048 messages";
        warn(name, "the list ends at line " + std::to_string(s.end_line) + why + "; " +
                       count_of(s.left_out, "line is", "lines are") + " left out of the tree");
    }
    if (s.split_lines > 0)
        warn(name, "line " + std::to_string(s.first_split) +
                       " is longer than 80 bytes, and its rest is read as a message of its own (" +
                       count_of(s.split_lines, "such line", "such lines") + ")");

    std::size_t unshown = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < max_lines && msg_link[i].number != 0; ++i) {
        if (!shown[i] && unshown++ == 0)
            first = s.entry_line[i];
    }
    if (unshown == 1)
        warn(name, "1 message is not in the tree: no message placed before it is its parent "
                   "(line " +
                       std::to_string(first) + "); vorunda -a shows it");
    else if (unshown > 1)
        warn(name, std::to_string(unshown) +
                       " messages are not in the tree: no message placed before them is their "
                       "parent (the first at line " +
                       std::to_string(first) + "); vorunda -a shows them");
}

} // namespace vorunda
