// The deferred keys of a large object: the repeats among members that wait, found
// when they settle, against a plain map of the first holder and the last value.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "json/deferred_keys.hpp"

namespace vorn::json {
namespace {

// The member stack of one object: inline keys, and as value the number of the
// member in the order it came.
struct Stack {
    rt::List<Member> members;
    rt::List<std::uint64_t> pool;
    DeferredKeys keys{pool};
    std::uint64_t arrived = 0;
    std::map<std::string, std::uint64_t> last;   // key: the last value given
    std::vector<std::string> order;              // the keys in the order they first came

    ~Stack() {
        keys.release();
        members.release();
    }

    // A member read, with the hash the reader would give it, or `hash` when given.
    void read(const std::string &key, std::uint64_t hash) {
        members.reserve(1);
        keys.fit(members.capacity);
        Member *member = members.ptr + members.length++;
        ::new (static_cast<void *>(member)) Member{Text::copy_of(key.data(), key.size()), Value::unsigned_integer(arrived)};
        keys.add(hash, static_cast<std::uint32_t>(members.length - 1));
        if (last.count(key) == 0) order.push_back(key);
        last[key] = arrived++;
    }
    // After a settle, with `above` members on top not yet read.
    void expect_settled(std::size_t above) {
        ASSERT_EQ(members.length - above, order.size());
        ASSERT_EQ(keys.settled(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Member &member = members.ptr[i];
            ASSERT_EQ(member.key(), order[i]) << i;
            EXPECT_EQ(member.value().as_u64(), last[order[i]]) << order[i];
        }
        std::vector<bool> seen(order.size());
        keys.for_each_settled([&](std::uint32_t offset) {
            ASSERT_LT(offset, order.size());
            EXPECT_FALSE(seen[offset]) << offset;
            seen[offset] = true;
        });
    }
};

std::uint64_t natural_hash(const std::string &key) {
    std::uint64_t words[3] = {0, 0, 0};
    std::memcpy(words, key.data(), key.size());
    words[2] |= (0x80 | std::uint64_t{key.size()}) << 56;
    std::uint64_t hash;
    VORN_DEFERRED_KEY_HASH(words[0], words[1], words[2], hash);
    return hash;
}

// Keys with their own hashes, keys sharing one hash (as chosen keys can: a long run,
// told apart by sorting by key), a few hashes for many keys (short runs), and groups of
// ten keys whose hashes agree above the lowest bits and differ in those (neighbours
// in the sorted list, to be told apart by the hash before the words); each case
// settles several times, the settled keys repeated by later ones, repeats within one
// wait, keys repeated many times, and a member on top that is not waiting (it moves
// down with the others). The members left hold each key once, in the order they first
// came, with the last value; every settled member is listed once.
TEST(DeferredKeys, RepeatsGiveTheLastValueToTheFirstHolderAndLeave) {
    enum Hashes { natural, one_for_all, four_for_all, groups_of_ten };
    for (Hashes hashes : {natural, one_for_all, four_for_all, groups_of_ten}) {
        for (std::size_t above : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(std::to_string(hashes) + " " + std::to_string(above));
            Stack stack;
            std::mt19937 random(7);
            const auto hash_of = [&](const std::string &key) -> std::uint64_t {
                if (hashes == natural) return natural_hash(key);
                if (hashes == groups_of_ten) {
                    const std::string group = "key_" + std::to_string(std::stoul(key.substr(4)) / 10 * 10);
                    constexpr std::uint64_t lowest = 0x7f000000;
                    return (natural_hash(group) & ~lowest) | (natural_hash(key) & lowest);
                }
                const std::uint64_t shared = 0x9e3779b97f4a7c15ull;
                return hashes == one_for_all ? shared : shared * (1 + std::hash<std::string>{}(key) % 4);
            };
            std::vector<std::string> keys;
            for (int i = 0; i < 3000; ++i) keys.push_back("key_" + std::to_string((i * 7919) % 3000));
            std::size_t next = 0;
            for (std::size_t wait : {std::size_t{1}, std::size_t{40}, std::size_t{300}, std::size_t{2000}, std::size_t{700}}) {
                for (std::size_t i = 0; i < wait; ++i) {
                    const bool repeat = next != 0 && random() % 3 == 0;
                    const std::string key = repeat ? keys[random() % next] : keys[next++ % keys.size()];
                    stack.read(key, hash_of(key));
                }
                if (above == 1) {
                    stack.members.reserve(1);
                    stack.keys.fit(stack.members.capacity);
                    ::new (static_cast<void *>(stack.members.ptr + stack.members.length++))
                        Member{Text::copy_of("top", 3), Value::unsigned_integer(99)};
                }
                stack.keys.settle(stack.members, 0, above);
                EXPECT_EQ(stack.keys.waiting(), 0u);
                stack.expect_settled(above);
                if (above == 1) {
                    EXPECT_EQ(stack.members.ptr[stack.members.length - 1].key(), "top");
                    stack.members.ptr[--stack.members.length].~Member();
                }
            }
        }
    }
}

}  // namespace
}  // namespace vorn::json
