#include "list_copy.hpp"

#include "ctrl_z.hpp"
#include "inputs.hpp"
#include "utf8_notice.hpp"
#include "utf8_text.hpp"
#include "utf8_view.hpp"

namespace dorvik {

namespace {

// The UTF-8 list, checked whole before the first byte of it counts: to
// standard output, in a pass before the first byte is written; into a new
// list, which takes the list's place only after the copy, as it is read.
void copy_utf8(dos::console& console, int fd, const std::string& name, const marking& how,
               dos::text_writer& out, copy_to where) {
    utf8_text in(console, fd, name, list_longest,
                 where == copy_to::new_list ? utf8_text::reading::check_once
                                            : utf8_text::reading::check_first);
    in.check();
    mark_list(out, in, how.names, how.mark.utf8, *how.utf8);
    if (where == copy_to::new_list)
        in.copy_past_text(out);
    if (in.ended_at_ctrl_z())
        tell_ctrl_z(console, name, in.ctrl_z_line(), in.after_text(),
                    where == copy_to::new_list ? left_out::kept_unmarked : left_out::not_copied);
}

} // namespace

void copy_list(dos::console& console, int fd, const std::string& name, const marking& how,
               dos::text_writer& out, copy_to where) {
    if (how.utf8 != nullptr) {
        copy_utf8(console, fd, name, how, out, where);
        return;
    }
    // The look costs nothing once the bytes are not UTF-8, at once in
    // Shift-JIS text.
    dos::utf8_check look(false);
    dos::text_reader in(fd, dos::cr_rule::keep_lone, list_block);
    in.watch(&look);
    const bool to_stdout = where == copy_to::standard_output;
    if (to_stdout) {
        // The copy streams: what it has read before its first byte goes out,
        // the first block, decides.
        (void)in.next_block(line_text);
        if (in.failed())
            read_failed(console, name, in.error());
        refuse_utf8_list(console, name, dos::judge_as_shift_jis(look, false));
    }
    std::uint64_t lines = mark_list(console, out, in, how.names, how.mark.byte, name);

    // From the first Ctrl-Z on: into a new list, every byte as it is; to
    // standard output nothing, and only as much is read as tells what was
    // left out.
    after_ctrl_z rest;
    if (in.ended_at_ctrl_z())
        rest = read_past_ctrl_z(console, in, name, to_stdout ? nullptr : &out);
    dos::utf8_verdict verdict = dos::judge_as_shift_jis(look, rest.whole());
    if (!to_stdout) {
        // Before the new list takes the list's place.
        refuse_utf8_list(console, name, verdict);
        tell_utf8(console, name, verdict);
    }
    if (in.ended_at_ctrl_z())
        tell_ctrl_z(console, name, lines + 1, rest,
                    to_stdout ? left_out::not_copied : left_out::kept_unmarked);
    if (to_stdout)
        tell_utf8(console, name, verdict);
}

} // namespace dorvik
