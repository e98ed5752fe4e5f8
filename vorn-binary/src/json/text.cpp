// Short texts kept inline, long ones in exact-size storage; see text.hpp.
#include "json/text.hpp"

#include <cstring>

#include "runtime/alloc.hpp"

namespace vorn::json {

namespace {

// Copies 1 to 23 bytes with fixed-size moves that overlap in the middle: no call of
// memcpy for the short keys that make up most of a text, and no byte read outside
// the source.
void copy_short(char *to, const char *from, std::size_t size) {
    if (size >= 8) {
        std::uint64_t head, middle, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&middle, from + (size >= 16 ? 8 : size - 8), 8);
        std::memcpy(&tail, from + size - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + (size >= 16 ? 8 : size - 8), &middle, 8);
        std::memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + size - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + size - 4, &tail, 4);
    } else if (size != 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

}  // namespace

Text Text::copy_of(const char *bytes, std::size_t size) {
    Text text;
    if (size <= inline_capacity) {
        copy_short(reinterpret_cast<char *>(text.words_), bytes, size);
        text.words_[2] |= static_cast<std::uint64_t>(size) << 56;
        return text;
    }
    void *storage = rt::allocate(size, 1);
    std::memcpy(storage, bytes, size);
    text.words_[0] = size;
    text.words_[1] = reinterpret_cast<std::uintptr_t>(storage);
    text.words_[2] = size;
    return text;
}

void Text::fill_empty(const char *bytes, std::size_t size) {
    if (size <= inline_capacity) {
        copy_short(reinterpret_cast<char *>(words_), bytes, size);
        words_[2] |= static_cast<std::uint64_t>(size) << 56;
        return;
    }
    void *storage = rt::allocate(size, 1);
    std::memcpy(storage, bytes, size);
    words_[0] = size;
    words_[1] = reinterpret_cast<std::uintptr_t>(storage);
    words_[2] = size;
}

const char *Text::data() const {
    if ((words_[2] >> 56) != 0) return reinterpret_cast<const char *>(words_);
    return reinterpret_cast<const char *>(words_[1]);
}

std::size_t Text::size() const {
    if ((words_[2] >> 56) != 0) return (words_[2] >> 56) & ~inline_flag;
    return words_[2];
}

// Two inline texts compare word by word without memcmp: the bytes past each size
// are zero, and zero padding orders exactly as the prefix rule does (where the
// padded forms first differ, the shorter text either differs there too or has
// ended, and an ended text sorts first). Equal padded forms leave the sizes to decide.
int Text::compare(const Text &left, const Text &right) {
    bool left_inline = (left.words_[2] >> 56) != 0;
    bool right_inline = (right.words_[2] >> 56) != 0;
    std::size_t left_size = left_inline ? (left.words_[2] >> 56) & ~inline_flag : left.words_[2];
    std::size_t right_size = right_inline ? (right.words_[2] >> 56) & ~inline_flag : right.words_[2];
    if (left_inline && right_inline) {
        constexpr std::uint64_t bytes_mask = (std::uint64_t{1} << 56) - 1;
        std::uint64_t a0 = __builtin_bswap64(left.words_[0]), b0 = __builtin_bswap64(right.words_[0]);
        if (a0 != b0) return a0 < b0 ? -1 : 1;
        std::uint64_t a1 = __builtin_bswap64(left.words_[1]), b1 = __builtin_bswap64(right.words_[1]);
        if (a1 != b1) return a1 < b1 ? -1 : 1;
        std::uint64_t a2 = __builtin_bswap64(left.words_[2] & bytes_mask);
        std::uint64_t b2 = __builtin_bswap64(right.words_[2] & bytes_mask);
        if (a2 != b2) return a2 < b2 ? -1 : 1;
    } else {
        const char *left_bytes = left_inline ? reinterpret_cast<const char *>(left.words_)
                                             : reinterpret_cast<const char *>(left.words_[1]);
        const char *right_bytes = right_inline ? reinterpret_cast<const char *>(right.words_)
                                               : reinterpret_cast<const char *>(right.words_[1]);
        std::size_t common = left_size < right_size ? left_size : right_size;
        int order = common == 0 ? 0 : std::memcmp(left_bytes, right_bytes, common);
        if (order != 0) return order;
    }
    if (left_size == right_size) return 0;
    return left_size < right_size ? -1 : 1;
}

void Text::release_outside() noexcept {
    rt::deallocate(reinterpret_cast<void *>(words_[1]), words_[0], 1);
}

}  // namespace vorn::json
