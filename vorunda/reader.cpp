#include "reader.hpp"

#include "rest_survey.hpp"
#include "run_end.hpp"
#include "text_stream.hpp"
#include "utf8_notice.hpp"
#include "utf8_pieces.hpp"

#include <cstring>
#include <optional>
#include <string>

namespace vorunda {

namespace {

// The parent field is five bytes wide and starts four bytes after the first
// colon: the colon itself and the three bytes behind it are skipped. It is
// cut short at the end of the text.
constexpr std::size_t field_offset = 4;
constexpr std::size_t field_width = 5;

std::uint16_t parent_of(std::span<const unsigned char> text) {
    text = up_to_zero(text);
    const void* colon = std::memchr(text.data(), ':', text.size());
    if (colon == nullptr)
        return 0; // no colon, no parent: the message is a root
    auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(colon) - text.data());
    std::size_t after = text.size() - at;
    if (after <= field_offset)
        return 0;
    return parse_number(
        text.subspan(at + field_offset, std::min(after - field_offset, field_width)));
}

// One reading of the list: the bytes of each block in turn, through the
// rules of the text, to the entries taken and to the survey of the rest.
class list_reader {
  public:
    list_reader(list_source& in, const read_options& options, dos::console& console,
                dos::text_writer& messages, std::string_view name)
        : in_(in), all_(options.all), console_(console), messages_(messages), name_(name) {
        list_.utf8 = options.utf8 != nullptr;
        if (options.utf8 != nullptr)
            cutter_.emplace(*options.utf8, all_ ? no_limit : line_text);
    }

    message_list read();

  private:
    static constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

    bool list_ended() const { return !taking_ || text_ended_; }
    [[noreturn]] void read_failed();
    void take_block(std::span<unsigned char> block);
    void take_text(std::span<const unsigned char> text);
    void take_plain(std::span<const unsigned char> text);
    void take_utf8(std::span<const unsigned char> text);
    void take_utf8_piece();
    void end_text();
    bool take_piece(std::span<const unsigned char> view, std::span<const unsigned char> bytes,
                    bool ends_line);
    void judge();

    list_source& in_;
    bool all_;
    dos::console& console_;
    dos::text_writer& messages_;
    std::string_view name_;
    message_list list_;
    rest_survey survey_;
    std::optional<utf8_pieces> cutter_;
    dos::utf8_check check_;       // under -U: the whole of what is read is UTF-8
    dos::utf8_check look_{false}; // else: whether it is UTF-8 all the same

    bool taking_ = true;      // the list goes on
    bool text_ended_ = false; // a Ctrl-Z ended the text; the bytes after it are the tail
    // The physical line of the next piece, and whether that piece continues
    // a line whose first bytes were the piece before.
    std::size_t line_ = 1;
    bool mid_line_ = false;
    std::size_t last_split_ = 0;  // the last line whose rest was read as a message
    std::size_t piece_begin_ = 0; // where the piece in hand begins in list_.text
    bool first_block_ = true;
    bool lf_seen_ = false;
    unsigned char last_byte_ = 0;
};

void list_reader::read_failed() {
    messages_.put("\nRead error ");
    messages_.put(name_);
    console_.report_reason(name_, in_.error());
    dos::end_run(1);
}

message_list list_reader::read() {
    // Once the list has ended, the rest is read only to count and judge it:
    // at most rest_limit bytes more, and then a byte to tell whether the file
    // goes on.
    std::size_t budget = rest_limit;
    bool counting = false;
    bool cut_short = false;
    for (;;) {
        if (counting && budget == 0) {
            cut_short = !in_.next(1).empty();
            if (in_.error() != 0)
                read_failed();
            break;
        }
        std::span<unsigned char> block = in_.next(counting ? budget : no_limit);
        if (in_.error() != 0)
            read_failed();
        if (block.empty())
            break;
        if (counting)
            budget -= block.size();
        take_block(block);
        counting = list_ended();
    }
    if (!text_ended_)
        end_text();

    list_.seen = survey_.result(cut_short);
    if (cutter_)
        list_.bom = cutter_->bom();
    judge();
    return std::move(list_);
}

void list_reader::take_block(std::span<unsigned char> block) {
    // The check sees the bytes as the file has them: CRs, Ctrl-Z bytes and
    // what follows them included.
    if (cutter_) {
        if (!check_.feed(block))
            dos::not_utf8(console_, name_, check_.line());
        // The rows of a UTF-8 tree end as the list's first line ends.
        if (!lf_seen_) {
            if (const void* lf = std::memchr(block.data(), '\n', block.size())) {
                const auto* at = static_cast<const unsigned char*>(lf);
                list_.crlf = (at == block.data() ? last_byte_ : at[-1]) == '\r';
                lf_seen_ = true;
            }
            last_byte_ = block.back();
        }
    } else if (!look_.failed()) {
        (void)look_.feed(block);
    }
    if (first_block_ && cutter_)
        cutter_->set_file_start(block[0] == dos::utf8_bom[0]);
    first_block_ = false;

    unsigned char* p = block.data();
    std::size_t n = block.size();
    if (all_) {
        // Nothing ends the text but the end of the file.
        take_text({p, dos::drop_cr(p, n, true)});
        return;
    }
    if (text_ended_) {
        survey_.tail({p, dos::drop_cr(p, n, false)});
        return;
    }
    std::size_t text = dos::text_before_ctrl_z(p, n);
    take_text({p, dos::drop_cr(p, text, false)});
    if (text < n) {
        unsigned char* z = p + text;
        end_text();
        survey_.ctrl_z(line_);
        text_ended_ = true;
        std::size_t rest = n - text - 1;
        survey_.tail({z + 1, dos::drop_cr(z + 1, rest, false)});
    }
}

void list_reader::take_text(std::span<const unsigned char> text) {
    if (cutter_)
        take_utf8(text);
    else
        take_plain(text);
}

void list_reader::take_plain(std::span<const unsigned char> text) {
    const std::size_t limit = all_ ? no_limit : line_text;
    while (!text.empty()) {
        if (!taking_) {
            survey_.text(text);
            return;
        }
        std::size_t have = list_.text.size() - piece_begin_;
        std::size_t k = std::min(limit - have, text.size());
        const void* nl = std::memchr(text.data(), '\n', k);
        if (nl != nullptr)
            k = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - text.data()) + 1;
        list_.text.insert(list_.text.end(), text.data(), text.data() + k);
        text = text.subspan(k);
        if (nl == nullptr && have + k < limit)
            return; // the piece goes on in the next bytes
        std::span<const unsigned char> piece(list_.text.data() + piece_begin_, have + k);
        if (take_piece(piece, piece, nl != nullptr)) {
            list_.text_end.push_back(list_.text.size());
            piece_begin_ = list_.text.size();
        } else {
            list_.text.resize(piece_begin_);
        }
    }
}

void list_reader::take_utf8(std::span<const unsigned char> text) {
    while (!text.empty()) {
        if (!taking_) {
            survey_.text(text);
            return;
        }
        text = text.subspan(cutter_->take(text));
        if (!cutter_->complete())
            return;
        take_utf8_piece();
    }
}

void list_reader::take_utf8_piece() {
    if (take_piece(cutter_->view(), cutter_->bytes(), cutter_->ends_line())) {
        list_.text.insert(list_.text.end(), cutter_->bytes().begin(), cutter_->bytes().end());
        list_.text_end.push_back(list_.text.size());
    }
    cutter_->clear();
}

// The end of the text (its file's, or a Ctrl-Z): the piece in hand is the
// last line, without a newline.
void list_reader::end_text() {
    if (!taking_)
        return;
    if (cutter_) {
        cutter_->finish();
        if (cutter_->complete())
            take_utf8_piece();
        return;
    }
    std::size_t have = list_.text.size() - piece_begin_;
    if (have == 0)
        return;
    std::span<const unsigned char> piece(list_.text.data() + piece_begin_, have);
    if (take_piece(piece, piece, false))
        list_.text_end.push_back(list_.text.size());
    else
        list_.text.resize(piece_begin_);
}

// A piece of the text, `view` as the number rule sees it (under -U, its
// CP932 form) and `bytes` as read: taken as an entry, passed over, or the
// end of the list. Gives whether it was taken.
bool list_reader::take_piece(std::span<const unsigned char> view,
                             std::span<const unsigned char> bytes, bool ends_line) {
    std::size_t line = line_;
    bool continued = mid_line_;
    mid_line_ = !ends_line;
    line_ += ends_line ? 1 : 0;

    std::uint16_t number = parse_number(view);
    if (all_) {
        // A line of white space only is passed over; any other line without
        // a number is a row of its own.
        if (is_blank(view))
            return false;
        list_.link.push_back({number, number == 0 ? std::uint16_t{0} : parent_of(view)});
        list_.line.push_back(line);
        return true;
    }
    if (number == 0) {
        taking_ = false;
        survey_.start(continued ? list_end::long_line : list_end::no_number, line, continued);
        survey_.text(bytes);
        return false;
    }
    list_.link.push_back({number, parent_of(view)});
    list_.line.push_back(line);
    // A line of 161 bytes or more may have several such pieces; it counts
    // once.
    if (continued && line != last_split_) {
        if (list_.split_lines++ == 0)
            list_.first_split = line;
        last_split_ = line;
    }
    if (list_.size() == max_lines) {
        taking_ = false;
        survey_.start(list_end::table_full, line_, mid_line_);
    }
    return true;
}

// What the bytes read say about the file as a whole.
void list_reader::judge() {
    bool whole = !list_.seen.cut_short;
    if (cutter_) {
        if (whole && !check_.finish())
            dos::not_utf8(console_, name_, check_.line());
    } else {
        // A file read as Shift-JIS that is UTF-8 (Shift-JIS text almost never
        // is: its common lead bytes are UTF-8 continuation bytes) would give a
        // tree of mixed encodings; one whose only other characters are of two
        // bytes may be Shift-JIS too, and is read as such.
        dos::utf8_verdict verdict = dos::judge_as_shift_jis(look_, whole);
        if (verdict == dos::utf8_verdict::utf8)
            dos::refuse_utf8(console_, name_);
        if (verdict == dos::utf8_verdict::two_byte)
            dos::hint_utf8(console_, name_);
    }
    // A text that gives no message but holds more than white space is not a
    // message list (a tree, say, given first by mistake): an empty tree would
    // stand in for it.
    bool no_message = true;
    for (const msg_entry& m : list_.link)
        no_message = no_message && m.number == 0;
    if (no_message && (!list_.link.empty() || !list_.seen.blank)) {
        messages_.put("\nNo message in ");
        messages_.put(name_);
        dos::end_run(1);
    }
}

} // namespace

std::uint16_t parse_number(std::span<const unsigned char> s) {
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return k < s.size() ? s[k] : 0; };
    while (is_space(at(i)))
        ++i;
    bool negative = at(i) == '-';
    if (at(i) == '-' || at(i) == '+')
        ++i;
    std::uint16_t value = 0; // unsigned arithmetic wraps modulo 65536
    for (; at(i) >= '0' && at(i) <= '9'; ++i)
        value = static_cast<std::uint16_t>(value * 10u + (at(i) - '0'));
    return negative ? static_cast<std::uint16_t>(0u - value) : value;
}

message_list read_list(list_source& in, const read_options& options, dos::console& console,
                       dos::text_writer& messages, std::string_view name) {
    return list_reader(in, options, console, messages, name).read();
}

} // namespace vorunda
