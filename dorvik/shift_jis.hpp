// The two byte ranges of Shift-JIS double-byte characters: a lead byte begins
// one, and the byte after it belongs to it when it lies in the trail range.
#pragma once

namespace dorvik {

constexpr bool is_lead_byte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

constexpr bool is_trail_byte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

} // namespace dorvik
