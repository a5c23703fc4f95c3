#include "utf8_view.hpp"

#include "utf8_decode.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

namespace dos {

namespace {

constexpr char32_t last_code = 0x10FFFF;

// A kept form, one 16-bit entry per code point: 0 while iconv has not been
// asked; 0x01nn for the single byte nn; else the two bytes, high byte first.
// A two-byte CP932 form begins with a lead byte, 0x81 or above, so it never
// looks like a single byte.
constexpr std::uint16_t unknown = 0;
constexpr std::uint16_t single = 0x0100;

constexpr std::uint16_t entry_of(const cp932_char& c) {
    return c.size == 1 ? static_cast<std::uint16_t>(single | c.bytes[0])
                       : static_cast<std::uint16_t>(c.bytes[0] << 8 | c.bytes[1]);
}

constexpr bool is_single(std::uint16_t entry) {
    return entry < 0x0200;
}

std::size_t encode(char32_t code, unsigned char* out) {
    if (code < 0x80) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | code >> 6);
        out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | code >> 12);
        out[1] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | code >> 18);
    out[1] = static_cast<unsigned char>(0x80 | (code >> 12 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 4;
}

// Kana and kanji, the characters of most lines seen through a view: three
// bytes whose lead byte is neither E0 nor ED (after which not every byte of
// 80 to BF may follow), told without the state machine. Size 0 for any
// other character, which utf8::decode() then takes.
inline utf8::decoded three_bytes(const unsigned char* p, const unsigned char* end) {
    unsigned b0 = p[0];
    if (end - p < 3 || (b0 & 0xF0) != 0xE0 || b0 == 0xE0 || b0 == 0xED ||
        ((p[1] & 0xC0) | (p[2] & 0xC0) >> 2) != 0xA0)
        return {0, 0};
    return {(b0 & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu), 3};
}

} // namespace

struct cp932_converter::state {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    // One entry for every code point, zero-filled by calloc, so that only the
    // pages of the characters met are ever touched.
    std::uint16_t* forms = nullptr;
    // iconv gives every ASCII byte as itself: an ASCII run is copied as it is.
    bool ascii_same = false;

    ~state() {
        std::free(forms);
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }

    // What iconv gives for the one character [utf8, utf8 + n) of code point
    // `code`, kept for the next time. No bytes, an error, or anything but a
    // CP932 form of one or two bytes: CP932 cannot hold the character.
    std::uint16_t fill(char32_t code, const unsigned char* utf8, std::size_t n) {
        unsigned char out[8];
        char* in_p = const_cast<char*>(reinterpret_cast<const char*>(utf8));
        std::size_t in_left = n;
        char* out_p = reinterpret_cast<char*>(out);
        std::size_t out_left = sizeof out;
        std::size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
        std::size_t made = sizeof out - out_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        cp932_char c = geta_mark;
        if (r != static_cast<std::size_t>(-1) && in_left == 0) {
            if (made == 1)
                c = {{out[0], 0}, 1};
            else if (made == 2 && out[0] >= 0x81)
                c = {{out[0], out[1]}, 2};
        }
        forms[code] = entry_of(c);
        return forms[code];
    }

    std::uint16_t entry(char32_t code, const unsigned char* utf8, std::size_t n) {
        std::uint16_t e = forms[code];
        return e != unknown ? e : fill(code, utf8, n);
    }
};

std::unique_ptr<cp932_converter> cp932_converter::open() {
    return open_as("CP932");
}

std::unique_ptr<cp932_converter> cp932_converter::open_as(const char* charset) {
    auto s = std::make_unique<state>();
    s->cd = iconv_open(charset, "UTF-8");
    if (s->cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    s->forms = static_cast<std::uint16_t*>(std::calloc(last_code + 1, sizeof(std::uint16_t)));
    if (s->forms == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // Asked once for all of ASCII: when iconv gives each byte back as it is,
    // which it does for CP932, the view copies ASCII runs without a look-up.
    unsigned char ascii[0x80];
    unsigned char out[0x80 * 2];
    for (unsigned c = 0; c < 0x80; ++c)
        ascii[c] = static_cast<unsigned char>(c);
    char* in_p = reinterpret_cast<char*>(ascii);
    std::size_t in_left = sizeof ascii;
    char* out_p = reinterpret_cast<char*>(out);
    std::size_t out_left = sizeof out;
    std::size_t r = iconv(s->cd, &in_p, &in_left, &out_p, &out_left);
    iconv(s->cd, nullptr, nullptr, nullptr, nullptr);
    if (r != static_cast<std::size_t>(-1) && out_left == sizeof out - sizeof ascii &&
        std::memcmp(ascii, out, sizeof ascii) == 0) {
        s->ascii_same = true;
        for (unsigned c = 0; c < 0x80; ++c)
            s->forms[c] = static_cast<std::uint16_t>(single | c);
    }
    return std::unique_ptr<cp932_converter>(new cp932_converter(std::move(s)));
}

cp932_converter::cp932_converter(std::unique_ptr<state> s) : s_(std::move(s)) {}

cp932_converter::~cp932_converter() = default;

cp932_char cp932_converter::form(char32_t code) {
    if (code > last_code || (code >= 0xD800 && code <= 0xDFFF))
        return geta_mark;
    unsigned char utf8[4];
    std::size_t n = encode(code, utf8);
    std::uint16_t e = s_->entry(code, utf8, n);
    if (is_single(e))
        return {{static_cast<unsigned char>(e & 0xFF), 0}, 1};
    return {{static_cast<unsigned char>(e >> 8), static_cast<unsigned char>(e & 0xFF)}, 2};
}

line_view::line_view(cp932_converter& converter) : conv_(converter.s_.get()) {}

bool line_view::assign(std::span<const unsigned char> line, bool file_start, std::size_t want,
                       std::size_t piece) {
    std::size_t n = line.size();
    if (view_capacity_ < n + 1) {
        view_capacity_ = n + 1 > 2 * view_capacity_ ? n + 1 : 2 * view_capacity_;
        view_.reset(new unsigned char[view_capacity_]);
    }
    line_ = line;
    end_ = line_end::none;
    body_end_ = n;
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
        end_ = line_end::crlf;
        body_end_ = n - 2;
    } else if (n >= 1 && line[n - 1] == '\n') {
        end_ = line_end::lf;
        body_end_ = n - 1;
    }
    bom_ = file_start ? bom_size(line) : 0;
    converted_ = bom_;
    view_size_ = 0;
    cut_ = piece;
    cut_view_ = 0;
    return convert(want);
}

bool line_view::more() {
    return whole() || convert(whole_line);
}

// Converts characters from where the view ends until it holds `want` bytes
// or the line ends. No view byte is ever written ahead of the line's bytes
// read: every character has at least as many bytes in UTF-8 as in CP932, so
// the view fits in the line's size and a run of 8 ASCII bytes can be copied
// whole.
bool line_view::convert(std::size_t want) {
    const cp932_converter::state& s = *conv_;
    const unsigned char* p = line_.data() + converted_;
    const unsigned char* end = line_.data() + body_end_;
    unsigned char* out = view_.get() + view_size_;
    unsigned char* limit = view_.get() + (want < view_capacity_ ? want : view_capacity_);
    // Where the first piece ends: the first character boundary at or past
    // `cut`, noted as the conversion passes it.
    constexpr std::size_t passed = static_cast<std::size_t>(-1);
    std::size_t cut = cut_ != 0 && cut_view_ == 0 ? cut_ : passed;
    auto at = [&](const unsigned char* q) { return static_cast<std::size_t>(q - view_.get()); };
    while (p < end && out < limit) {
        if (s.ascii_same && *p < 0x80) {
            unsigned char* run = out;
            const unsigned char* run_from = p;
            while (end - p >= 8 && out < limit) {
                std::uint64_t w;
                std::memcpy(&w, p, 8);
                if ((w & 0x8080808080808080u) != 0)
                    break;
                std::memcpy(out, &w, 8);
                p += 8;
                out += 8;
            }
            while (p < end && *p < 0x80 && out < limit)
                *out++ = *p++;
            // An ASCII byte is one in the view: the run ends a character at
            // each of its bytes.
            if (cut != passed && at(out) >= cut && at(run) < cut) {
                cut_utf8_ = static_cast<std::size_t>(run_from - line_.data()) + cut - at(run);
                cut_view_ = cut;
                cut = passed;
            }
            continue;
        }
        utf8::decoded d = three_bytes(p, end);
        if (d.size == 0)
            d = utf8::decode(p, end);
        if (d.size <= 0) {
            line_ = {};
            converted_ = 0;
            view_size_ = 0;
            view_[0] = 0;
            end_ = line_end::none;
            body_end_ = 0;
            bom_ = 0;
            cut_view_ = 0;
            return false;
        }
        std::uint16_t e = conv_->entry(d.code, p, static_cast<std::size_t>(d.size));
        unsigned char* before = out;
        if (is_single(e)) {
            *out++ = static_cast<unsigned char>(e & 0xFF);
        } else {
            out[0] = static_cast<unsigned char>(e >> 8);
            out[1] = static_cast<unsigned char>(e & 0xFF);
            out += 2;
        }
        p += d.size;
        if (cut != passed && at(out) >= cut && at(before) < cut) {
            cut_utf8_ = static_cast<std::size_t>(p - line_.data());
            cut_view_ = at(out);
            cut = passed;
        }
    }
    converted_ = static_cast<std::size_t>(p - line_.data());
    if (p == end) {
        converted_ = line_.size();
        if (end_ != line_end::none)
            *out++ = '\n';
    }
    *out = 0;
    view_size_ = static_cast<std::size_t>(out - view_.get());
    return true;
}

// The character that begins at UTF-8 offset `utf8` and view offset `view`;
// the line end when `utf8` is where it begins. The line has been converted,
// so every entry it needs is kept.
view_span line_view::char_from(std::size_t utf8, std::size_t view) const {
    if (utf8 >= body_end_)
        return {utf8, line_.size() - utf8, view, 1};
    const unsigned char* p = line_.data() + utf8;
    utf8::decoded d = utf8::decode(p, line_.data() + body_end_);
    auto size = static_cast<std::size_t>(d.size);
    std::uint16_t e = conv_->entry(d.code, p, size);
    return {utf8, size, view, is_single(e) ? 1u : 2u};
}

view_span line_view::char_at(std::size_t k) const {
    std::size_t u = bom_;
    std::size_t v = 0;
    for (;;) {
        if (conv_->ascii_same && u < body_end_ && line_[u] < 0x80) {
            if (v == k)
                return {u, 1, v, 1};
            ++u;
            ++v;
            continue;
        }
        view_span c = char_from(u, v);
        if (c.view + c.view_size > k)
            return c;
        u += c.utf8_size;
        v += c.view_size;
    }
}

view_span line_view::first_piece(std::size_t n) {
    return next_piece({bom_, 0, 0, 0}, n);
}

view_span line_view::next_piece(const view_span& before, std::size_t n) {
    std::size_t utf8 = before.utf8 + before.utf8_size;
    std::size_t view = before.view + before.view_size;
    if (!more())
        return {utf8, 0, view, 0};
    if (view >= view_size_)
        return {utf8, 0, view, 0};
    if (view_size_ - view <= n)
        return {utf8, line_.size() - utf8, view, view_size_ - view};
    if (view == 0 && n == cut_ && cut_view_ != 0)
        return {utf8, cut_utf8_ - utf8, 0, cut_view_};
    // The piece takes every character that begins before its n-th byte.
    std::size_t u = utf8;
    std::size_t v = view;
    const std::size_t limit = view + n;
    while (v < limit) {
        if (conv_->ascii_same && u < body_end_ && line_[u] < 0x80) {
            ++u;
            ++v;
            continue;
        }
        view_span c = char_from(u, v);
        u += c.utf8_size;
        v += c.view_size;
    }
    return {utf8, u - utf8, view, v - view};
}

} // namespace dos
