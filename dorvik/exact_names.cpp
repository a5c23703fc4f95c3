/*
 * Keeps the log's names in a hash table and looks up a list line's key in it. The constructor
 * walks both areas twice, first to size the table and then to fill it; the slots point into the
 * areas and hold no copies of the keys.
 */
#include "exact_names.hpp"

#include <cstring>

namespace dorvik {

namespace {

// FNV-1a, spread over the bits that pick a slot.
std::uint64_t hash_of(const unsigned char* p, std::size_t n) {
    std::uint64_t h = 0xCBF2'9CE4'8422'2325u;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x0000'0100'0000'01B3u;
    // The shift binds before the xor: high bits are folded into the low ones that the mask in find
    // keeps.
    return h ^ h >> 31;
}

void entries(const unsigned char* area, auto&& each) {
    if (area == nullptr)
        return;
    for (const unsigned char* p = area; *p != 0;) {
        while (*p == ' ')
            ++p;
        const unsigned char* start = p;
        while (*p != 0 && *p != ' ')
            ++p;
        if (p > start)
            each(start, static_cast<std::size_t>(p - start));
    }
}

} // namespace

exact_names::exact_names(const unsigned char* first, const unsigned char* second) {
    std::size_t n = 0;
    auto count = [&](const unsigned char*, std::size_t) { ++n; };
    entries(first, count);
    entries(second, count);
    // A power of two, so that size - 1 serves as a mask: 9 entries give 32 slots. Repeated names
    // are counted too, which only leaves more slots free.
    std::size_t size = 16;
    while (size < 2 * n)
        size *= 2;
    slots_.resize(size);
    auto add_one = [&](const unsigned char* key, std::size_t len) { add(key, len); };
    entries(first, add_one);
    entries(second, add_one);
}

std::size_t exact_names::find(const unsigned char* key, std::size_t size) const {
    std::size_t mask = slots_.size() - 1;
    // Stops at the key or at the first free slot; a table at most half full always has one, so the
    // loop ends.
    for (std::size_t slot = hash_of(key, size) & mask;; slot = (slot + 1) & mask) {
        const entry& e = slots_[slot];
        if (e.key == nullptr || (e.size == size && std::memcmp(e.key, key, size) == 0))
            return slot;
    }
}

void exact_names::add(const unsigned char* key, std::size_t size) {
    entry& e = slots_[find(key, size)];
    if (e.key == nullptr) {
        e = {key, size};
        ++count_;
    }
}

bool exact_names::contains(const name_place& place, const unsigned char* end) const {
    (void)end; // the key's bytes lie before it
    if (count_ == 0)
        return false;
    unsigned char key[key_size];
    std::size_t n = write_key(key, place);
    return slots_[find(key, n)].key != nullptr;
}

} // namespace dorvik
