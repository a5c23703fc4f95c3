/*
 * Surveys the bytes behind a text's Ctrl-Z and warns when they hold more than blanks.
 * read_past_ctrl_z passes each block it reads to feed, which keeps its state between calls, so
 * that a line or a CR LF may straddle two blocks; tell_ctrl_z turns the result into one warning.
 */
#include "ctrl_z.hpp"

#include "inputs.hpp"

#include <cstring>
#include <string>

namespace dorvik {

namespace {

// Most texts end with the Ctrl-Z alone: a small buffer does.
constexpr std::size_t past_text_block = 16 * 1024;

} // namespace

after_ctrl_z read_past_ctrl_z(dos::console& console, dos::text_reader& in, const std::string& name,
                              dos::text_writer* keep) {
    after_ctrl_z rest;
    unsigned char block[past_text_block];
    bool first = true; // the Ctrl-Z itself comes first
    // With keep the loop goes on to the end of the file even after the survey is cut, so that the
    // copy is complete.
    while (keep != nullptr || rest.wants_more()) {
        std::size_t n = in.read_past_text(block, sizeof block);
        if (in.failed())
            read_failed(console, name, in.error());
        if (n == 0)
            break;
        if (keep != nullptr)
            keep->put_bytes(block, n);
        // The Ctrl-Z goes to keep but not into the survey; n is at least 1 here, so n - 1 cannot
        // wrap.
        rest.feed(std::span(block + (first ? 1 : 0), n - (first ? 1 : 0)));
        first = false;
    }
    return rest;
}

void after_ctrl_z::feed(std::span<const unsigned char> bytes) {
    if (cut_)
        return;
    // A rest of exactly ctrl_z_look bytes is still whole; only a byte beyond it sets cut_.
    if (bytes.size() > ctrl_z_look - fed_) {
        bytes = bytes.first(static_cast<std::size_t>(ctrl_z_look - fed_));
        cut_ = true;
    }
    fed_ += bytes.size();
    const unsigned char* p = bytes.data();
    const unsigned char* end = p + bytes.size();
    // The rest of the Ctrl-Z's own line counts when it holds more than its
    // line end, a LF or a CR LF.
    while (first_ && p < end) {
        unsigned char c = *p++;
        text_ |= !dos::blank_after_ctrl_z(c);
        if (c == '\n') {
            first_ = false;
            // A bare CR LF gives 1 > 1 and does not count; AB and CR LF give 3 > 1 and do.
            if (first_bytes_ > (last_cr_ ? 1u : 0u))
                ++lines_;
        } else {
            ++first_bytes_;
            last_cr_ = c == '\r';
        }
    }
    // Every later physical line counts.
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const unsigned char* stop = lf != nullptr ? static_cast<const unsigned char*>(lf) : end;
        for (const unsigned char* q = p; q < stop && !text_; ++q)
            text_ = !dos::blank_after_ctrl_z(*q);
        if (lf != nullptr) {
            ++lines_;
            open_ = false;
            p = stop + 1;
        } else {
            // A line without its LF stays open across calls, and lines() adds one for it.
            open_ |= stop > p;
            p = stop;
        }
    }
}

void tell_ctrl_z(dos::console& console, std::string_view name, std::uint64_t line,
                 const after_ctrl_z& rest, left_out what) {
    if (!rest.holds_text())
        return;
    std::string text =
        std::string(name) + ": " + dos::ctrl_z_warning(line, rest.lines(), !rest.whole());
    switch (what) {
    case left_out::not_read:
        text += "not read";
        break;
    case left_out::not_copied:
        text += "not copied";
        break;
    case left_out::kept_unmarked:
        text += "kept unmarked";
        break;
    }
    console.warn(text);
}

} // namespace dorvik
