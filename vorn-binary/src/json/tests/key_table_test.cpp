// The hash table that finds repeated keys of large objects, the sort that puts their
// members in order at the close, and the move to the trie when chosen keys crowd the
// table: each checked against a plain ordered map of the same keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/key_sort.hpp"
#include "json/key_table.hpp"
#include "json/reader.hpp"
#include "json/tests/read_outcome.hpp"

namespace vorn::json {
namespace {

using namespace std::literals;

struct KeyOrder {
    bool operator()(const std::string &a, const std::string &b) const { return compare_keys(a, b) < 0; }
};

std::vector<Member> members_of(const std::vector<std::string> &keys) {
    std::vector<Member> members;
    members.reserve(keys.size());
    for (const std::string &key : keys) members.push_back(Member{Text::copy_of(key.data(), key.size()), Value()});
    return members;
}

std::size_t common_prefix(const std::vector<std::string> &keys) {
    std::size_t common = keys.empty() ? 0 : keys[0].size();
    for (const std::string &key : keys) {
        std::size_t along = 0;
        while (along < common && along < key.size() && key[along] == keys[0][along]) ++along;
        common = along;
    }
    return common;
}

// Key families that part where the table's hash and the sort's windows change how
// they read a key: in the three words of an inline key or in storage outside (24
// bytes and more), at a NUL byte or only in length, in the first eight bytes past a
// long shared prefix or only past them (so that the sort reads a key again), and
// many of those sharing more than eight bytes, past what a short range sorts alone;
// and keys of one size but a few, which a sample of the keys is likely to miss.
std::vector<std::vector<std::string>> key_families() {
    std::vector<std::vector<std::string>> families(7);
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        families[0].push_back("k" + n);
        families[1].push_back(std::string(30, 'p') + n);
        families[2].push_back(i % 2 == 0 ? "k" + n : std::string(22, 'q') + n);
        families[3].push_back(std::string(static_cast<std::size_t>(i % 40), '\0') + (i < 40 ? "" : "\x01" + n));
        families[4].push_back("shared_" + std::string(static_cast<std::size_t>(i % 3) * 9, 'x') + n + "\xff"s);
        families[5].push_back(std::string(17, 'r') + std::string(static_cast<std::size_t>(i % 11), 's') + n);
        families[6].push_back("n" + std::to_string(1000 + i) + (i % 97 == 50 ? "x" : ""));
    }
    for (auto &family : families) {
        std::sort(family.begin(), family.end());
        family.erase(std::unique(family.begin(), family.end()), family.end());
    }
    return families;
}

// Every key of each family in a shuffled order and then again in another: the first
// of each is new, the second finds the member that came first.
TEST(KeyTable, FindsEveryRepeatedKeyAndNoOther) {
    std::mt19937 random(7);
    for (const std::vector<std::string> &family : key_families()) {
        std::vector<std::string> order = family;
        std::shuffle(order.begin(), order.end(), random);
        std::vector<std::string> again = family;
        std::shuffle(again.begin(), again.end(), random);
        std::vector<Member> members = members_of(order);
        std::vector<Member> repeats = members_of(again);
        rt::List<std::uint64_t> pool;
        KeyTable table(pool);
        std::map<std::string, std::uint32_t, KeyOrder> expected;
        for (std::uint32_t i = 0; i < members.size(); ++i) {
            ASSERT_EQ(table.insert(members.data(), members[i].key_text, i), KeyTable::absent) << order[i];
            expected[order[i]] = i;
        }
        EXPECT_EQ(table.size(), family.size());
        for (std::size_t i = 0; i < repeats.size(); ++i) {
            EXPECT_EQ(table.insert(members.data(), repeats[i].key_text, 0x7ffffff0), expected[again[i]]) << again[i];
        }
        table.cut_back();
        EXPECT_EQ(pool.capacity, 0u);
    }
}

// The members of each family, shuffled, come out in key order, and the prefix the
// sort finds is the one the keys share.
TEST(KeySort, PutsEveryFamilyInKeyOrder) {
    std::mt19937 random(11);
    for (const std::vector<std::string> &family : key_families()) {
        std::vector<std::string> order = family;
        std::shuffle(order.begin(), order.end(), random);
        std::vector<std::string> sorted = family;
        std::sort(sorted.begin(), sorted.end(), KeyOrder{});
        std::vector<Member> members = members_of(order);
        EXPECT_EQ(KeySort::shared_prefix(members.data(), members.size()), common_prefix(order)) << sorted[0];
        std::vector<std::uint64_t> storage(members.size() * sizeof(Member) / sizeof(std::uint64_t));
        auto *out = reinterpret_cast<Member *>(storage.data());
        KeySort::sort_members(members.data(), members.size(), out);
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < members.size(); ++i) keys.emplace_back(out[i].key());
        EXPECT_EQ(keys, sorted) << "first key " << sorted[0].size() << " bytes";
    }
}

// Where the shared prefix ends only at a key's size (the padding of a shorter inline
// key reads as NUL bytes), past the inline words, or with the first key held outside.
TEST(KeySort, SharedPrefixStopsAtTheShortestKey) {
    const std::string long_a = std::string(40, 'a');
    const struct {
        std::vector<std::string> keys;
        std::size_t shared;
    } cases[] = {
        {{"a\0"s, "a"}, 1},
        {{"a", "a\0"s}, 1},
        {{"a\0b"s, "a\0"s, "a\0c"s}, 2},
        {{"abc", ""}, 0},
        {{"only"}, 4},
        {{long_a + "x", long_a + "y", long_a}, 40},
        {{long_a + "x", "aaaab"}, 4},
        {{std::string(23, 'z'), std::string(22, 'z') + "y", std::string(30, 'z')}, 22},
        {{std::string(23, 'z'), std::string(24, 'z')}, 23},
    };
    for (const auto &c : cases) {
        std::vector<Member> members = members_of(c.keys);
        EXPECT_EQ(KeySort::shared_prefix(members.data(), members.size()), c.shared)
            << c.keys[0] << " " << c.keys[1 % c.keys.size()];
        EXPECT_EQ(common_prefix(c.keys), c.shared);
    }
}

// Many random key sets against std::sort with Text::compare: lengths 0 to 40 over
// small alphabets (ties past eight bytes, prefixes of each other, NUL bytes),
// numbered keys, and sets of long keys that agree on most of their bytes.
TEST(KeySort, MatchesAComparisonSortOnRandomKeySets) {
    std::mt19937_64 random(2024);
    const std::string alphabets[] = {"ab", "\0\1"s, "abc\0"s, "0123456789", "xyz\xff"s};
    for (int round = 0; round < 400; ++round) {
        const std::size_t count = 1 + random() % (round % 4 == 0 ? 3000 : 200);
        const std::string &alphabet = alphabets[random() % std::size(alphabets)];
        const std::size_t longest = 1 + random() % 40;
        const std::string stem(random() % 3 == 0 ? random() % 30 : 0, 's');
        std::set<std::string> keys;
        for (std::size_t tries = 0; keys.size() < count && tries < 20 * count; ++tries) {
            std::string key = stem;
            if (round % 5 == 1) {
                key += "key_" + std::to_string(random() % (count * 10));
            } else {
                const std::size_t size = random() % (longest + 1);
                for (std::size_t i = 0; i < size; ++i) key += alphabet[random() % alphabet.size()];
            }
            keys.insert(key);
        }
        std::vector<std::string> order(keys.begin(), keys.end());
        std::shuffle(order.begin(), order.end(), random);
        std::vector<Member> members = members_of(order);
        std::vector<const Member *> expected;
        for (const Member &member : members) expected.push_back(&member);
        std::sort(expected.begin(), expected.end(),
                  [](const Member *a, const Member *b) { return Text::compare(a->key_text, b->key_text) < 0; });
        std::vector<std::uint64_t> storage(members.size() * sizeof(Member) / sizeof(std::uint64_t));
        auto *out = reinterpret_cast<Member *>(storage.data());
        KeySort::sort_members(members.data(), members.size(), out);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (std::memcmp(static_cast<const void *>(out + i), static_cast<const void *>(expected[i]), sizeof(Member)) != 0) {
                ++wrong;
            }
        }
        ASSERT_EQ(wrong, 0u) << "round " << round << ": " << members.size() << " keys over \"" << alphabet << "\"";
    }
}

// The object's sort keys are made while the windows are read, from a plan drawn from
// a few keys spread over the members: one key that the plan did not see (second in
// arrival order, which the spread passes over) and that breaks it must still come out
// in its place. The others are "key_" and three octal digits, so no digit byte has
// its fourth bit set.
TEST(KeySort, AKeyThatTheSampledPlanMissesStillSortsInPlace) {
    const struct {
        const char *what;
        std::string key;
    } cases[] = {
        {"breaks the shared prefix", "kez_000"},
        {"sets a bit no other window sets", "key_098"},
        {"is one byte longer", "key_0001"},
        {"is shorter than the shared prefix", "key"},
        {"ends at a NUL byte", "key_\0"s},
        {"is held outside", "key_" + std::string(30, '7')},
        {"agrees with the plan", "key_777"},
    };
    for (const auto &c : cases) {
        for (std::size_t count : {40u, 300u, 5000u}) {
            std::vector<std::string> keys;
            for (std::size_t i = 0; keys.size() < count; ++i) {
                char octal[8];
                std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(i % 512));
                std::string key = "key_" + std::string(octal);
                if (i >= 512) key += std::string(1 + (i / 512 - 1) / 8, '0' + static_cast<char>((i / 512 - 1) % 8));
                if (key != c.key) keys.push_back(key);
            }
            std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
            keys.insert(keys.begin() + 1, c.key);
            std::vector<Member> members = members_of(keys);
            std::vector<std::string> sorted = keys;
            std::sort(sorted.begin(), sorted.end(), KeyOrder{});
            std::vector<std::uint64_t> storage(members.size() * sizeof(Member) / sizeof(std::uint64_t));
            auto *out = reinterpret_cast<Member *>(storage.data());
            KeySort::sort_members(members.data(), members.size(), out);
            std::vector<std::string> got;
            for (std::size_t i = 0; i < members.size(); ++i) got.emplace_back(out[i].key());
            EXPECT_EQ(got, sorted) << "the key that " << c.what << ", " << members.size() << " keys";
        }
    }
}

// Keys whose hashes share their top 12 bits all have one home in every table of up
// to 2^12 homes (these tests' tables stay smaller); found by trying names in turn
// against the fixed hash.
std::vector<std::string> keys_sharing_a_home(std::size_t count) {
    std::vector<std::string> keys;
    const std::uint64_t wanted = KeyTable::hash(Text::copy_of("c0", 2)) >> 52;
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        std::string key = "c" + std::to_string(n);
        if (KeyTable::hash(Text::copy_of(key.data(), key.size())) >> 52 == wanted) keys.push_back(key);
    }
    return keys;
}

// The members inserted in turn until the table answers other than `absent`: that
// answer and the offset of the member it came for (`absent` and the number of members
// when it never does). Before the member at `repeat_before`, the one before it is
// given again (which leaves no new key waiting).
struct FirstAnswer {
    std::uint32_t answer = KeyTable::absent;
    std::uint32_t at = 0;
};
FirstAnswer insert_until_answered(KeyTable &table, const std::vector<Member> &members,
                                  std::uint32_t repeat_before = KeyTable::absent) {
    FirstAnswer first;
    for (; first.at < members.size(); ++first.at) {
        const std::uint32_t i = first.at;
        if (i == repeat_before && table.insert(members.data(), members[i - 1].key_text, i) != i - 1) break;
        first.answer = table.insert(members.data(), members[i].key_text, i);
        if (first.answer != KeyTable::absent) break;
    }
    return first;
}

TEST(KeyTable, KeysChosenToShareAHomeCrowdIt) {
    const std::vector<std::string> keys = keys_sharing_a_home(KeyTable::probe_limit + KeyTable::waiting_limit + 8);
    std::vector<Member> members = members_of(keys);
    rt::List<std::uint64_t> pool;
    KeyTable table(pool);
    const FirstAnswer first = insert_until_answered(table, members);
    EXPECT_EQ(first.answer, KeyTable::crowded);
    EXPECT_LE(first.at, KeyTable::probe_limit + KeyTable::waiting_limit);
    table.cut_back();
}

// Reads an object of members keys[i]: "vvv...i" (values long enough to hold storage)
// and checks that it is the ordered map of the last values, with everything replaced
// released.
void expect_last_values_in_key_order(const std::vector<std::string> &keys) {
    std::map<std::string, std::size_t, KeyOrder> expected;
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        expected[keys[i]] = i;
        text += "\"" + keys[i] + "\":\"" + std::string(30, 'v') + std::to_string(i) + "\",";
    }
    text.back() = '}';
    const std::int64_t before = testing::live_bytes();
    {
        Reader reader(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        ReadResult result = reader.read_object();
        ASSERT_TRUE(result.ok()) << testing::describe(result);
        Object map = result.take_object();
        ASSERT_EQ(map.size(), expected.size());
        auto want = expected.begin();
        for (const Member &member : map) {
            EXPECT_EQ(member.key(), want->first);
            EXPECT_EQ(member.value().as_string(), std::string(30, 'v') + std::to_string(want->second)) << want->first;
            ++want;
        }
    }
    EXPECT_EQ(testing::live_bytes(), before);
}

// Through the reader: an object whose keys stop arriving in order after 20, then
// keys chosen to crowd the table among keys at random, so that the object moves to
// the trie in its middle; keys from before and after the move repeated after it.
TEST(Map, KeysChosenToCrowdTheTableMoveTheObjectToTheTrieInItsMiddle) {
    std::vector<std::string> keys;
    for (int i = 0; i < 20; ++i) keys.push_back("a" + std::to_string(100 + i));
    keys.push_back("a050");
    std::mt19937 random(3);
    std::vector<std::string> crowd = keys_sharing_a_home(KeyTable::probe_limit + KeyTable::waiting_limit + 8);
    std::vector<std::string> rest;
    for (int i = 0; i < 400; ++i) rest.push_back("z" + std::to_string(random() % 100000));
    rest.insert(rest.end(), crowd.begin(), crowd.end());
    std::shuffle(rest.begin(), rest.end(), random);
    keys.insert(keys.end(), rest.begin(), rest.end());
    for (int i = 0; i < 20; i += 3) keys.push_back("a" + std::to_string(100 + i));
    for (std::size_t i = 0; i < crowd.size(); i += 5) keys.push_back(crowd[i]);
    keys.push_back(rest[0]);
    expect_last_values_in_key_order(keys);
}

// Keys in runs stay in the trie, whose finger takes them; keys in no order move the
// object to the table, from the trie's first keys on or after runs. Each sequence
// repeats keys from every phase, before and after the move, some at once.
TEST(Map, KeysInRunsStayInTheTrieAndKeysInNoOrderMoveToTheTable) {
    auto numbered = [](int i) { return "k" + std::to_string(1000000 + i); };
    std::mt19937 random(11);
    auto shuffled = [&](int from, int to) {
        std::vector<std::string> keys;
        for (int i = from; i < to; ++i) keys.push_back(numbered(i));
        std::shuffle(keys.begin(), keys.end(), random);
        return keys;
    };
    auto runs = [&](int count, int length) {  // runs of ascending keys, the runs descending
        std::vector<std::string> keys;
        for (int run = count - 1; run >= 0; --run) {
            for (int i = 0; i < length; ++i) keys.push_back(numbered(run * length + i));
        }
        return keys;
    };
    auto then = [](std::vector<std::string> keys, const std::vector<std::string> &more) {
        keys.insert(keys.end(), more.begin(), more.end());
        return keys;
    };
    auto with_repeats = [&](std::vector<std::string> keys) {
        const std::size_t count = keys.size();
        for (std::size_t i = 0; i < count; i += 7) keys.push_back(keys[(i * 13) % count]);
        keys.push_back(keys.back());
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(count / 2), keys[count / 2 - 1]);
        return keys;
    };
    const std::vector<std::vector<std::string>> cases = {
        with_repeats(runs(8, 300)),
        with_repeats(shuffled(0, 3000)),
        with_repeats(then(runs(4, 200), shuffled(800, 3000))),
        with_repeats(then(shuffled(0, 40), runs(5, 300))),
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        expect_last_values_in_key_order(cases[c]);
    }
}

// Numbered keys, every third held outside, as many as make the slots double twice
// after the filter starts (past 2^16 homes), new keys then waiting for their slots;
// and the same in a table reserved for a third of them, which starts with the filter
// and doubles once. Now and then the key just given (certainly still waiting), two a
// little before it and one from any time before are given again, each found at its
// member; at the end every key is found once more, and the table holds each once.
// Each key goes in alike with the hash prefetch() gave for it.
TEST(KeyTable, FindsRepeatsOfWaitingKeysAndAcrossGrowth) {
    constexpr std::uint32_t count = 140000;
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string n = std::to_string((i * 7919u) % count);
        keys.push_back(i % 3 == 0 ? std::string(26, 'p') + n : "key_" + n);
    }
    std::vector<Member> members = members_of(keys);
    std::vector<Member> again = members_of(keys);
    constexpr std::uint32_t unused = 0x7ffffff0;
    for (std::size_t reserved : {std::size_t{0}, std::size_t{count / 3}}) {
        rt::List<std::uint64_t> pool;
        KeyTable table(pool);
        if (reserved != 0) table.reserve(reserved);
        std::mt19937 random(5);
        // Every other key goes in by its hash, taken as its place is prefetched.
        const auto insert = [&](const Text &key, std::uint32_t offset, std::uint32_t i) {
            return i % 2 == 0 ? table.insert(members.data(), key, offset)
                              : table.insert(members.data(), key, offset, table.prefetch(key));
        };
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(insert(members[i].key_text, i, i), KeyTable::absent) << keys[i];
            if (random() % 97 != 0) continue;
            for (std::uint32_t back : {0u, 1u, 40u}) {
                if (back > i) continue;
                ASSERT_EQ(insert(again[i - back].key_text, unused, i + back), i - back) << keys[i - back];
            }
            const std::uint32_t earlier = random() % (i + 1);
            ASSERT_EQ(insert(again[earlier].key_text, unused, earlier + 1), earlier) << keys[earlier];
        }
        EXPECT_EQ(table.size(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(insert(again[i].key_text, unused, i + 1), i) << keys[i];
        }
        EXPECT_EQ(table.size(), count);
        table.cut_back();
        EXPECT_EQ(pool.capacity, 0u);
    }
}

// Keys that share the top `bits` bits of their hash: they share a home in every table
// of up to 2^bits homes, and lie in one run in larger ones; with `last`, those bits
// are all ones (the last home). Sixteen bytes, the last eight counting up (NUL bytes
// included), found by trying them in turn.
std::vector<std::string> keys_sharing_top_bits(unsigned bits, std::size_t count, bool last = false) {
    std::vector<std::string> keys;
    char bytes[16] = {'c', 'r', 'o', 'w', 'd', 'e', 'd', '_'};
    std::uint64_t wanted = (std::uint64_t{1} << bits) - 1;
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        std::memcpy(bytes + 8, &n, 8);
        const std::uint64_t top = KeyTable::hash(Text::copy_of(bytes, 16)) >> (64 - bits);
        if (n == 0 && !last) wanted = top;
        if (top == wanted) keys.emplace_back(bytes, 16);
    }
    return keys;
}

// Keys whose home is the last one in every table of up to 2^12 homes, so that their
// run fills the slots past the last home, among numbered keys that double the slots
// nine times (twice with the filter on, the last after the run): every key is new,
// then found again, as is each of the run once more at the end.
TEST(KeyTable, ARunAtTheLastHomesMovesWithEveryDoubling) {
    const std::vector<std::string> last = keys_sharing_top_bits(12, KeyTable::probe_limit / 2, true);
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < 140000; ++i) {
        if (i % 31 == 0 && i / 31 < last.size()) keys.push_back(last[i / 31]);
        keys.push_back("key_" + std::to_string(i));
    }
    std::vector<Member> members = members_of(keys);
    rt::List<std::uint64_t> pool;
    KeyTable table(pool);
    for (std::uint32_t i = 0; i < members.size(); ++i) {
        ASSERT_EQ(table.insert(members.data(), members[i].key_text, i), KeyTable::absent) << keys[i];
    }
    std::vector<Member> again = members_of(keys);
    for (std::uint32_t i = 0; i < again.size(); ++i) {
        ASSERT_EQ(table.insert(members.data(), again[i].key_text, 0x7ffffff0), i) << keys[i];
    }
    for (std::uint32_t i = 0; i < last.size(); ++i) {
        ASSERT_EQ(table.insert(members.data(), again[i * 32].key_text, 0x7ffffff0), i * 32) << keys[i * 32];
    }
    EXPECT_EQ(table.size(), keys.size());
    table.cut_back();
    EXPECT_EQ(pool.capacity, 0u);
}

// Chosen keys after `ordinary` numbered ones, in a table with the filter on: they are
// new until their run passes the probe limit (the ordinary keys whose homes it
// covers join it, at a load near one half about one for each chosen key), then the
// table answers `crowded`, never a wrong holder; cut back, it gives its storage back.
// Sharing a home, the chosen keys soon share all the bits of their filter word and
// crowd the table on a probe; sharing only their top 12 or 13 bits (32 or 16 homes,
// 4 or 2 filter words), given just before the slots double (at 65536 keys), most of
// them are still waiting when the doubling starts, and crowd it as they are placed
// before it.
TEST(KeyTable, ChosenKeysCrowdALargeTableAlsoWhenItGrows) {
    const struct {
        unsigned shared_bits;
        std::uint32_t ordinary;
    } cases[] = {{17, 40000}, {17, 65536 - 60}, {12, 65536 - 40}, {13, 65536 - 32}};
    // Enough to pass the probe limit even with every ordinary key out of their run.
    const std::size_t chosen_count = KeyTable::probe_limit + 8;
    for (const auto &c : cases) {
        const std::vector<std::string> chosen = keys_sharing_top_bits(c.shared_bits, chosen_count);
        std::vector<std::string> keys;
        for (std::uint32_t i = 0; i < c.ordinary; ++i) keys.push_back("key_" + std::to_string(i));
        keys.insert(keys.end(), chosen.begin(), chosen.end());
        std::vector<Member> members = members_of(keys);
        rt::List<std::uint64_t> pool;
        KeyTable table(pool);
        const FirstAnswer first = insert_until_answered(table, members, c.ordinary);
        const std::string context = std::to_string(c.ordinary) + " ordinary keys, " + std::to_string(c.shared_bits) + " bits";
        EXPECT_EQ(first.answer, KeyTable::crowded) << context;
        EXPECT_GE(first.at, c.ordinary + KeyTable::probe_limit / 4) << context;
        table.cut_back();
        EXPECT_EQ(pool.capacity, 0u);
    }
}

}  // namespace
}  // namespace vorn::json
