// Test parameters shown in test names: bytes outside printable ASCII as \xNN,
// so that Shift-JIS and control bytes do not end up raw in a test's name.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string printable(std::string_view bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

} // namespace testing_support
