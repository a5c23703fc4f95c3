#include "name_list.hpp"

#include <cstring>
#include <new>

namespace dorvik {

namespace {

// The index of the names (name_index) places them with 32-bit offsets; a
// text that would not fit them is no more to be had than memory.
constexpr std::size_t longest_text = std::uint32_t{0xFFFF'FFFF} - 1024;

} // namespace

name_list::name_list(bool every_line) {
    if (every_line) {
        text_ = {' ', 0};
        return;
    }
    first_.reset(new unsigned char[area_size]);
    second_.reset(new (std::nothrow) unsigned char[area_size]);
    // An empty log leaves a single space.
    first_[0] = ' ';
    first_[1] = 0;
    if (second_ != nullptr)
        second_[0] = 0;
    pos_ = first_.get();
}

name_list name_list::first_area_only() {
    name_list names;
    names.second_.reset();
    return names;
}

const unsigned char* name_list::first() const {
    return text_.empty() ? first_.get() : text_.data();
}

bool name_list::add(const unsigned char* key, std::size_t size) {
    if (!text_.empty()) {
        if (size == 0)
            return true;
        if (text_.size() + size + 1 > longest_text)
            throw std::bad_alloc();
        // The first entry takes the place of the space of the empty text.
        if (lines_++ == 0)
            text_.clear();
        else
            text_.pop_back();
        text_.insert(text_.end(), key, key + size);
        text_.push_back(' ');
        text_.push_back(0);
        return true;
    }
    // Each entry is copied over the terminator of the one before, the first
    // over the space of the empty area.
    if (size > 0)
        std::memcpy(pos_, key, size);
    pos_ += size;
    *pos_++ = ' ';
    *pos_ = 0;
    ++lines_;
    if (lines_ == area_lines + 1) {
        if (second_ == nullptr)
            return false;
        pos_ = second_.get();
    }
    if (lines_ > max_log_lines) {
        too_large_ = true;
        return false;
    }
    return true;
}

} // namespace dorvik
