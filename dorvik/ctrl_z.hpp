// What follows the Ctrl-Z that ends the text of a log or a list: the DOS
// end-of-file mark, after which other software may have added lines. The
// text ends there; a run that leaves out more than white space says so.
#pragma once

#include "console.hpp"
#include "text_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dorvik {

// At most this many bytes after the Ctrl-Z are looked at; of a longer rest
// the run says "at least" as many lines as it counted.
inline constexpr std::uint64_t ctrl_z_look = 64 * 1024 * 1024;

// The bytes after the Ctrl-Z (not the Ctrl-Z itself), fed as they are read:
// whether they hold anything but white space, CR, LF and further Ctrl-Z
// bytes, and how many lines they are. The rest of the Ctrl-Z's own line (up
// to its LF) is a line only when it holds more than its line end; every
// later physical line is one, the last one also without a LF.
class after_ctrl_z {
  public:
    void feed(std::span<const unsigned char> bytes);
    // Whether every byte after the Ctrl-Z was fed, none past ctrl_z_look;
    // once one was, more are not wanted.
    bool whole() const { return !cut_; }
    bool wants_more() const { return !cut_; }
    bool holds_text() const { return text_; }
    std::uint64_t lines() const { return lines_ + ((first_ ? first_bytes_ > 0 : open_) ? 1 : 0); }

  private:
    std::uint64_t fed_ = 0;
    bool cut_ = false;
    std::uint64_t lines_ = 0;       // lines ended by a LF that count
    bool first_ = true;             // in the rest of the Ctrl-Z's own line
    std::uint64_t first_bytes_ = 0; // its bytes before its LF
    bool last_cr_ = false;          // the last of them is a CR
    bool open_ = false;             // a later line begun and not yet ended
    bool text_ = false;
};

// Reads what follows the Ctrl-Z that ended the text of `in`, NAME, the
// Ctrl-Z itself first, into the survey of what it holds. With `keep`, every
// byte also goes to it, to the end of the file; without, only as much is
// read as the survey looks at. A failed read ends the run ("Can't read
// NAME", status 1).
after_ctrl_z read_past_ctrl_z(dos::console& console, dos::text_reader& in, const std::string& name,
                              dos::text_writer* keep);

// What became of the lines after the Ctrl-Z.
enum class left_out {
    not_read,      // the log's
    not_copied,    // the list's, marked to standard output
    kept_unmarked, // the list's, with -O: they follow the marked text
};

// When `rest` holds text: "NAME: the text ends at a Ctrl-Z byte in line L;
// the M lines after it are ...", a warning. `line`: the line of the Ctrl-Z,
// from 1.
void tell_ctrl_z(dos::console& console, std::string_view name, std::uint64_t line,
                 const after_ctrl_z& rest, left_out what);

} // namespace dorvik
