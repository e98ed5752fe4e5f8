// The bytes of a key or a string value: up to 23 bytes inside the object itself,
// longer ones in storage of their exact size from the host's allocator. Most keys
// and many values are short, and each block taken costs an allocator request.
//
//     json::Text key = json::Text::copy_of("rate", 4);
//     std::string_view name{key.data(), key.size()};
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/list.hpp"

namespace vorn::json {

// Three words. Held outside: capacity, pointer, length, the layout of rt::String.
// Held inside: the bytes from the first on, and in the last byte (the top byte of
// the length word, always 0 for storage outside) 0x80 plus the size.
class Text {
  public:
    static constexpr std::size_t inline_capacity = 23;

    Text() noexcept : words_{0, 0, inline_tag_word} {}
    static Text copy_of(const char *bytes, std::size_t size);
    // The same, for a source from which 24 bytes may be read whatever `size` is (a
    // string inside the text, far enough from its end): a short text is then three
    // word loads and a mask, with no branch on its size.
    static Text copy_of_readable(const char *bytes, std::size_t size) {
        if (size > inline_capacity) return copy_of(bytes, size);
        Text text;
        std::uint64_t kept[3];
        std::memcpy(text.words_, bytes, sizeof text.words_);
        std::memcpy(kept, keep_first_bytes + (sizeof kept - size), sizeof kept);
        text.words_[0] &= kept[0];
        text.words_[1] &= kept[1];
        text.words_[2] = (text.words_[2] & kept[2]) | (inline_flag | size) << 56;
        return text;
    }

    // Moves copy the words and call nothing: metered code flushes at every call.
    Text(Text &&other) noexcept : words_{other.words_[0], other.words_[1], other.words_[2]} {
        other.words_[2] = inline_tag_word;
    }
    Text &operator=(Text &&other) noexcept {
        if (this != &other) {
            if ((words_[2] >> 56) == 0 && words_[0] != 0) release_outside();
            words_[0] = other.words_[0];
            words_[1] = other.words_[1];
            words_[2] = other.words_[2];
            other.words_[2] = inline_tag_word;
        }
        return *this;
    }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() {
        if ((words_[2] >> 56) == 0 && words_[0] != 0) release_outside();
    }

    bool is_inline() const { return (words_[2] >> 56) != 0; }
    const char *data() const;
    std::size_t size() const;

    // Unsigned bytes, lexicographically; a prefix sorts before its extensions. Reads
    // the words itself, so that a search calls one function per probe.
    static int compare(const Text &left, const Text &right);
    // Whether `left` sorts before `right`. Two inline texts are decided here on their
    // words (see compare for why the padding orders rightly; the tag byte, last in the
    // order, holds the size), so the in-order test of a key costs no call.
    static bool precedes(const Text &left, const Text &right) {
        if (((left.words_[2] & right.words_[2]) >> 63) == 0) return compare(left, right) < 0;
        std::uint64_t a0 = __builtin_bswap64(left.words_[0]), b0 = __builtin_bswap64(right.words_[0]);
        if (a0 != b0) return a0 < b0;
        std::uint64_t a1 = __builtin_bswap64(left.words_[1]), b1 = __builtin_bswap64(right.words_[1]);
        if (a1 != b1) return a1 < b1;
        return __builtin_bswap64(left.words_[2]) < __builtin_bswap64(right.words_[2]);
    }

  private:
    // Its searches and merges order inline keys on their words inside their loops.
    friend class ObjectBuilder;
    friend class KeyIndex;
    friend class KeyTable;
    friend class KeySort;
    // Values release the texts of a whole tree in one walk.
    friend class Value;
    // The reader builds texts in place in the member stack.
    friend class Parser;

    static constexpr std::uint64_t inline_flag = 0x80;
    static constexpr std::uint64_t inline_tag_word = inline_flag << 56;

    void release_outside() noexcept;
    // Writes a copy of the bytes into this text, which must be empty: the reader fills
    // the texts it has placed on its stacks without a text made and moved in.
    void fill_empty(const char *bytes, std::size_t size);

    // 24 bytes read from `keep_first_bytes + 24 - size` keep the first `size` bytes.
    static constexpr unsigned char keep_first_bytes[48] = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

    std::uint64_t words_[3];
};

static_assert(std::endian::native == std::endian::little, "the size of an inline text sits in the top byte");
static_assert(sizeof(Text) == sizeof(rt::String));

}  // namespace vorn::json

template <>
struct vorn::rt::is_trivially_relocatable<vorn::json::Text> : std::true_type {};
