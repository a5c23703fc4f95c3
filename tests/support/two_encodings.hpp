// Texts in two encodings at once, for the tests of -U: each piece as the
// Shift-JIS original has it and as its UTF-8 copy has it, and a UTF-8 text
// as the tools see it.
#pragma once

#include "utf8_view.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace testing_support {

// One character in both encodings.
struct ch {
    std::string sjis;
    std::string utf8;
};

// A text in both encodings, built a piece at a time.
struct both {
    std::string sjis;
    std::string utf8;
    both& operator+=(const std::string& ascii) {
        sjis += ascii;
        utf8 += ascii;
        return *this;
    }
    both& operator+=(const ch& c) {
        sjis += c.sjis;
        utf8 += c.utf8;
        return *this;
    }
    both& operator+=(const both& b) {
        sjis += b.sjis;
        utf8 += b.utf8;
        return *this;
    }
};

inline both operator+(both a, const both& b) {
    a += b;
    return a;
}

// The pieces one after the other: ASCII strings, characters, texts.
template <class... Parts> both text(const Parts&... parts) {
    both b;
    ((b += parts), ...);
    return b;
}

inline both repeat(const ch& c, std::size_t n) {
    both b;
    for (std::size_t i = 0; i < n; ++i)
        b += c;
    return b;
}

// The conversion that -U sees through, opened once for the tests.
inline dos::cp932_converter& cp932() {
    static std::unique_ptr<dos::cp932_converter> c = dos::cp932_converter::open();
    return *c;
}

// The bytes of a UTF-8 text as they are seen: each character's CP932 form,
// 〓 for a character that CP932 cannot hold.
inline std::string seen(const std::string& utf8) {
    std::string out;
    std::span bytes(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
    while (!bytes.empty()) {
        dos::utf8_char c = dos::first_char(bytes);
        EXPECT_GT(c.size, 0u) << "not UTF-8";
        if (c.size == 0)
            break;
        dos::cp932_char form = cp932().form(c.code);
        out.append(reinterpret_cast<const char*>(form.bytes), form.size);
        bytes = bytes.subspan(c.size);
    }
    return out;
}

} // namespace testing_support
