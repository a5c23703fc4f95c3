#include "rest_survey.hpp"

#include "text_stream.hpp"

#include <cstring>

namespace vorunda {

namespace {

// Whether the bytes hold more than white space, CR, LF and Ctrl-Z bytes (the
// text left out holds none of the latter: a Ctrl-Z ends it).
bool has_nonwhite(const unsigned char* p, const unsigned char* end) {
    for (; p < end; ++p) {
        if (!dos::blank_after_ctrl_z(*p))
            return true;
    }
    return false;
}

} // namespace

void rest_survey::start(list_end why, std::size_t line, bool mid_line) {
    started_ = true;
    end_ = why;
    start_line_ = line;
    text_ends_line_ = !mid_line;
    counting_ = true;
    lost_from_ = line;
}

void rest_survey::text(std::span<const unsigned char> bytes) {
    if (bytes.empty())
        return;
    scan(bytes);
    text_newlines_ += newlines_;
    text_ends_line_ = bytes.back() == '\n';
}

void rest_survey::ctrl_z(std::size_t line) {
    in_tail_ = true;
    ctrl_z_line_ = started_ ? start_line_ + text_newlines_ : line;
    text_blank_ = !part_nonwhite_;
    part_nonwhite_ = false;
    if (!counting_) {
        // What the list took of the Ctrl-Z's line lies before the Ctrl-Z;
        // what follows it on that line is the first line counted.
        counting_ = true;
        lost_from_ = ctrl_z_line_;
    }
}

void rest_survey::tail(std::span<const unsigned char> bytes) {
    if (bytes.empty())
        return;
    if (!tail_begun_)
        tail_first_empty_ = bytes[0] == '\n';
    tail_begun_ = true;
    scan(bytes);
    tail_newlines_ += newlines_;
    tail_ends_line_ = bytes.back() == '\n';
}

// Counts the newlines of `bytes` and the lines that hold more than white
// space; a line is looked at only until it is known to, unless the part in
// view (the text or the tail) is not known to yet.
void rest_survey::scan(std::span<const unsigned char> bytes) {
    const unsigned char* p = bytes.data();
    const unsigned char* end = p + bytes.size();
    if (!zero_bytes_)
        zero_bytes_ = std::memchr(p, 0, bytes.size()) != nullptr;
    newlines_ = 0;
    while (p < end) {
        const auto* nl = static_cast<const unsigned char*>(
            std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const unsigned char* stop = nl != nullptr ? nl : end;
        if ((!line_nonwhite_ || !part_nonwhite_) && has_nonwhite(p, stop)) {
            line_nonwhite_ = true;
            part_nonwhite_ = true;
        }
        if (nl == nullptr)
            break;
        ++newlines_;
        if (line_nonwhite_) {
            ++lost_;
            lost_first_ = lost_first_ || line_is_first_;
        }
        line_nonwhite_ = false;
        line_is_first_ = false;
        p = nl + 1;
    }
}

left_out_text rest_survey::result(bool cut_short) const {
    left_out_text s;
    if (started_) {
        s.end = end_;
        s.end_line = start_line_;
        s.lines = text_newlines_ + (text_ends_line_ ? 0 : 1);
        s.blank = in_tail_ ? text_blank_ : !part_nonwhite_;
    }
    if (in_tail_) {
        s.ctrl_z = true;
        s.ctrl_z_line = ctrl_z_line_;
        s.lines_after_ctrl_z =
            tail_newlines_ - (tail_first_empty_ ? 1 : 0) + (tail_ends_line_ ? 0 : 1);
        s.blank_after_ctrl_z = !part_nonwhite_;
    }
    if (counting_) {
        s.lost_from = lost_from_;
        s.lost_lines = lost_ + (line_nonwhite_ ? 1 : 0);
        s.lost_first = lost_first_ || (line_nonwhite_ && line_is_first_);
    }
    s.zero_bytes = zero_bytes_;
    s.cut_short = cut_short;
    return s;
}

} // namespace vorunda
