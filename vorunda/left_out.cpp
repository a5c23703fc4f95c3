#include "left_out.hpp"

#include "run_end.hpp"
#include "text_stream.hpp"

#include <string>

namespace vorunda {

namespace {

// "1 line", "2 lines", "at least 2 lines".
std::string count_of(std::size_t n, bool at_least, const char* one, const char* many) {
    return (at_least ? "at least " : "") + std::to_string(n) + " " + (n == 1 ? one : many);
}

// Whether a zero byte cuts the text of an entry short: the tree shows it up
// to the zero byte, and bytes that are more than white space follow it.
bool cut_by_zero(std::span<const unsigned char> text) {
    std::size_t shown = up_to_zero(text).size();
    return shown < text.size() && !is_blank(text.subspan(shown + 1));
}

} // namespace

void report_left_out(dos::console& console, std::string_view name, const message_list& list,
                     const thread_tree& tree) {
    const left_out_text& s = list.seen;
    auto warn = [&](const std::string& text) { console.warn(std::string(name) + ": " + text); };
    if (s.end != list_end::text_end && !s.blank) {
        const char* why = s.end == list_end::no_number   ? ", which has no message number"
                          : s.end == list_end::long_line ? ", a line of 80 bytes or more"
                                                         : ", after 2048 messages";
        bool at_least = s.cut_short && !s.ctrl_z;
        warn("the list ends at line " + std::to_string(s.end_line) + why + "; " +
             count_of(s.lines, at_least, "line is", "lines are") + " left out of the tree");
    }
    if (list.split_lines > 0)
        warn("line " + std::to_string(list.first_split) +
             " is longer than 80 bytes, and its rest is read as a message of its own (" +
             count_of(list.split_lines, false, "such line", "such lines") + ")");
    if (s.ctrl_z && !s.blank_after_ctrl_z)
        warn(dos::ctrl_z_warning(s.ctrl_z_line, s.lines_after_ctrl_z, s.cut_short) +
             "left out of the tree");

    std::size_t unshown = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!tree.shown[i] && unshown++ == 0)
            first = list.line[i];
    }
    if (unshown == 1)
        warn("1 message is not in the tree: no message placed before it is its parent (line " +
             std::to_string(first) + "); vorunda -a shows it");
    else if (unshown > 1)
        warn(std::to_string(unshown) +
             " messages are not in the tree: no message placed before them is their parent (the "
             "first at line " +
             std::to_string(first) + "); vorunda -a shows them");
}

lines_lost lost_lines(const message_list& list, const thread_tree& tree, bool all) {
    const left_out_text& s = list.seen;
    lines_lost lost;
    lost.lines = s.lost_lines;
    lost.at_least = s.cut_short;
    bool zero_cut = s.zero_bytes;
    // The entries stand before what the reader left out, and only the last
    // of them may share its first line, lost_from: each line is counted once.
    std::size_t counted = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        bool cut = cut_by_zero(list.text_of(i));
        zero_cut = zero_cut || cut;
        std::size_t line = list.line[i];
        if ((tree.shown[i] && !cut) || line == counted)
            continue;
        if (line == s.lost_from && s.lost_first)
            continue;
        ++lost.lines;
        counted = line;
    }
    lost.all_would_do = !all && !zero_cut;
    return lost;
}

void keep_whole_list(dos::console& console, std::string_view name, const message_list& list,
                     const thread_tree& tree, bool all) {
    lines_lost lost = lost_lines(list, tree, all);
    // Past the end of what was read the file may hold anything.
    if (lost.lines == 0 && !lost.at_least)
        return;
    std::size_t n = lost.lines == 0 ? 1 : lost.lines;
    console.report(std::string(name) + ": the tree would replace this list and leave out " +
                   count_of(n, lost.at_least, "line", "lines") +
                   " of it; the list is kept as it was: give another tree name" +
                   (lost.all_would_do ? ", or -a to keep every line in the tree" : ""));
    dos::end_run(1);
}

} // namespace vorunda
