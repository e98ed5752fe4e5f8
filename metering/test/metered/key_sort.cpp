// The close-time key sort of the reader, metered, for the tests that load it and for
// key_sort_bench: the members of an object are built by one call and sorted by
// another, so that the fuel read around the second is the sort's own.
#include <cstddef>
#include <cstdint>
#include <new>

#include "json/key_sort.hpp"
#include "runtime/list.hpp"

namespace {

using vorn::json::KeySort;
using vorn::json::Member;
using vorn::json::Text;
using vorn::json::Value;

vorn::rt::List<Member> members;
vorn::rt::List<std::uint64_t> sorted;

std::uint64_t next_random(std::uint64_t &state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
}

// Key `number` of a family, written to `key` (at least 64 bytes); returns its size.
//   0: "key_0001234", the keys of the reader's key order texts
//   1: 30 'p' then the number: held outside, past the inline words
//   2: "shared_", 0, 9 or 18 'x', the number, a 0xff byte: windows that tie
//   3: up to 40 bytes over 'a', 'b' and NUL, from the number: prefixes of each other
//   4: as 0, with eight digits (key_sort_prepare gives it to the second member only:
//      a size that the few keys the sort plans from pass over)
std::size_t family_key(int family, std::uint32_t number, char *key) {
    std::size_t size = 0;
    const auto put_number = [&](std::uint32_t value, int digits) {
        for (int digit = digits - 1; digit >= 0; --digit) {
            key[size + static_cast<std::size_t>(digit)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        size += static_cast<std::size_t>(digits);
    };
    switch (family) {
    case 0:
    case 4:
        for (char c : {'k', 'e', 'y', '_'}) key[size++] = c;
        put_number(number, family == 0 ? 7 : 8);
        break;
    case 1:
        while (size < 30) key[size++] = 'p';
        put_number(number, 7);
        break;
    case 2:
        for (char c : {'s', 'h', 'a', 'r', 'e', 'd', '_'}) key[size++] = c;
        for (std::uint32_t x = 0; x < number % 3 * 9; ++x) key[size++] = 'x';
        put_number(number, 6);
        key[size++] = '\xff';
        break;
    default: {
        // Digits base 3 of the number, 'a', 'b' or NUL each, then a length mark so
        // that every number gives a different key.
        std::uint32_t value = number;
        while (value != 0 && size < 38) {
            key[size++] = "ab\0"[value % 3];
            value /= 3;
        }
        key[size++] = 'b';
        break;
    }
    }
    return size;
}

}  // namespace

// `count` keys of the family, numbered 0 to count - 1 and shuffled by a fixed generator.
extern "C" void key_sort_prepare(int family, std::uint64_t count) {
    vorn::rt::List<std::uint32_t> numbers = vorn::rt::List<std::uint32_t>::with_capacity(count);
    for (std::uint64_t i = 0; i < count; ++i) numbers.ptr[i] = static_cast<std::uint32_t>(i);
    std::uint64_t state = 42;
    for (std::uint64_t i = count; i > 1; --i) {
        const std::uint64_t j = next_random(state) % i;
        const std::uint32_t swap = numbers.ptr[i - 1];
        numbers.ptr[i - 1] = numbers.ptr[j];
        numbers.ptr[j] = swap;
    }
    members = vorn::rt::List<Member>::with_capacity(count);
    char key[64];
    for (std::uint64_t i = 0; i < count; ++i) {
        const int key_family = family == 4 && i != 1 ? 0 : family;
        const std::size_t size = family_key(key_family, numbers.ptr[i], key);
        new (members.ptr + i) Member{Text::copy_of(key, size), Value()};
    }
    members.length = count;
    sorted = vorn::rt::List<std::uint64_t>::with_capacity(count * sizeof(Member) / sizeof(std::uint64_t));
}

extern "C" void key_sort_run() {
    KeySort::sort_members(members.ptr, members.length, reinterpret_cast<Member *>(sorted.ptr));
}

// Whether the sorted keys ascend.
extern "C" int key_sort_check() {
    const auto *out = reinterpret_cast<const Member *>(sorted.ptr);
    for (std::uint64_t i = 1; i < members.length; ++i) {
        if (Text::compare(out[i - 1].key_text, out[i].key_text) >= 0) return 0;
    }
    return 1;
}

extern "C" void key_sort_release() {
    sorted.release();
    members.release();
}
