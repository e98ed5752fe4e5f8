// The close-time key sort alone, metered, for key_sort_bench: the members of a
// shuffled object of numbered keys ("key_0001234", as in the key order texts) are
// built by one call and sorted by another, so that the fuel the host reads around
// the second is the sort's own.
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

}  // namespace

// Keys numbered 0 to count - 1 in an order shuffled by a fixed generator.
extern "C" void key_sort_prepare(std::uint64_t count) {
    vorn::rt::List<std::uint32_t> numbers = vorn::rt::List<std::uint32_t>::with_capacity(count);
    for (std::uint64_t i = 0; i < count; ++i) numbers.ptr[i] = static_cast<std::uint32_t>(i);
    std::uint64_t state = 42;
    for (std::uint64_t i = count; i > 1; --i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint64_t j = (state >> 33) % i;
        const std::uint32_t swap = numbers.ptr[i - 1];
        numbers.ptr[i - 1] = numbers.ptr[j];
        numbers.ptr[j] = swap;
    }
    members = vorn::rt::List<Member>::with_capacity(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        char key[11] = {'k', 'e', 'y', '_'};
        std::uint32_t number = numbers.ptr[i];
        for (int digit = 10; digit >= 4; --digit) {
            key[digit] = static_cast<char>('0' + number % 10);
            number /= 10;
        }
        new (members.ptr + i) Member{Text::copy_of(key, sizeof key), Value()};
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
