// extract_name on arbitrary text: the key it gives must have the shape of a
// name key, must come from the bytes around a qualifying dot of the text, and
// must be the key that the name rule gives. The name taken from the same
// bytes as they come, in pieces whose sizes the input's own bytes give, must
// be the same key.
#include "fuzz_support.hpp"
#include "key.hpp"

#include <algorithm>
#include <cstring>

namespace {

bool qualifying_dot(std::string_view text, std::size_t i) {
    return text[i] == '.' && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x41 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x7A;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    }
    return u;
}

// Whether the text holds `base` right before a qualifying dot and `ext` right
// after it, with nothing but word separators between them and the dot.
bool stands_around_a_dot(std::string_view text, std::string_view base, std::string_view ext) {
    std::string u = upper(text);
    for (std::size_t dot = 0; dot < text.size(); ++dot) {
        if (!qualifying_dot(text, dot))
            continue;
        std::size_t b = dot;
        while (b > 0 && dorvik::is_delimiter(static_cast<unsigned char>(u[b - 1])))
            --b;
        std::size_t e = dot + 1;
        while (e < u.size() && dorvik::is_delimiter(static_cast<unsigned char>(u[e])))
            ++e;
        if (b >= base.size() && u.compare(b - base.size(), base.size(), base) == 0 &&
            u.compare(e, ext.size(), ext) == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::up_to_zero(fuzz::as_chars({data, size}));
    std::vector<unsigned char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    unsigned char key[dorvik::key_size];
    std::memset(key, 0xEE, sizeof key);
    const unsigned char* found = dorvik::extract_name(key, buffer.data());

    // The taker, fed the whole input, zero bytes and all: its text ends at
    // the first zero byte, as the terminated text does.
    dorvik::name_taker taker;
    std::string_view all = fuzz::as_chars({data, size});
    for (std::size_t at = 0; at < all.size();) {
        std::size_t n = std::min<std::size_t>(all.size() - at, 1 + data[at] % 23);
        taker.feed(data + at, n);
        at += n;
    }
    unsigned char taken[dorvik::key_size];
    const unsigned char* streamed = taker.take(taken);
    FUZZ_CHECK((streamed == nullptr) == (found == nullptr));
    if (found != nullptr)
        FUZZ_CHECK(std::strcmp(reinterpret_cast<const char*>(taken),
                               reinterpret_cast<const char*>(key)) == 0);

    fuzz::key_model expected = fuzz::model_key(text);
    if (found == nullptr) {
        // A key longer than the buffer holds is not taken.
        FUZZ_CHECK(expected.kind != fuzz::key_model::key);
        return 0;
    }
    FUZZ_CHECK(found == key);
    FUZZ_CHECK(std::memchr(key, 0, sizeof key) != nullptr);
    std::string_view k = fuzz::as_chars(key);
    FUZZ_CHECK(k.size() <= dorvik::max_key);
    FUZZ_CHECK(k.find('.') != std::string_view::npos);
    for (char c : k) {
        FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
        FUZZ_CHECK(!dorvik::is_delimiter(static_cast<unsigned char>(c)));
    }
    // Some dot of the key splits it into the BASE and EXT that stand around a
    // qualifying dot of the text (BASE and EXT may hold dots themselves).
    bool placed = false;
    for (std::size_t dot = k.find('.'); dot != std::string_view::npos && !placed;
         dot = k.find('.', dot + 1))
        placed = stands_around_a_dot(text, k.substr(0, dot), k.substr(dot + 1));
    FUZZ_CHECK(placed);

    // A name too long for the key buffer may also be given shortened.
    FUZZ_CHECK(expected.kind != fuzz::key_model::none);
    if (expected.kind == fuzz::key_model::key)
        FUZZ_CHECK(k == expected.value);
    return 0;
}
