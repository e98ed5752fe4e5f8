// What a successful read builds: key order, repeated keys, decoded text, number
// kinds, nested maps, and the working buffer's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/tests/read_outcome.hpp"

namespace vorn::json {
namespace {

using namespace std::literals;
using testing::live_bytes;

// Reads `text`, which must succeed, and hands the map to `check`.
template <typename Check>
void with_map(std::string_view text, Check check) {
    Reader reader(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    ReadResult result = reader.read_object();
    ASSERT_TRUE(result.ok()) << testing::describe(result) << " for " << text;
    Object map = result.take_object();
    check(map);
}

std::vector<std::string> keys_of(const Object &map) {
    std::vector<std::string> keys;
    for (const Member &member : map) keys.emplace_back(member.key());
    return keys;
}

TEST(Map, KeysAreOrderedByUnsignedBytesShorterFirst) {
    with_map("{\"b\":1,\"a\":2,\"\xC3\xA9\":3,\"z\":4,\"ab\":5,\"\":6,\"A\":7,\"a\\u0000\":8}", [](const Object &map) {
        EXPECT_EQ(keys_of(map), (std::vector<std::string>{"", "A", "a", "a\0"s, "ab", "b", "z", "\xC3\xA9"}));
        EXPECT_EQ(map.find("a")->as_u64(), 2u);
        EXPECT_EQ(map.find("a\0"sv)->as_u64(), 8u);
        EXPECT_EQ(map.find("\xC3\xA9")->as_u64(), 3u);
        EXPECT_EQ(map.find("c"), nullptr);
    });
}

TEST(Map, RepeatedKeyKeepsOnePlaceAndTheLastValue) {
    with_map("{\"m\":1,\"a\":\"first\",\"z\":0,\"a\":[1,2,3],\"m\":{\"x\":1},\"a\":2}", [](const Object &map) {
        EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "m", "z"}));
        EXPECT_EQ(map.find("a")->as_u64(), 2u);
        EXPECT_EQ(map.find("m")->as_object().find("x")->as_u64(), 1u);
    });
}

TEST(Map, ReplacedValuesAreReleasedAtOnce) {
    std::string text = "{\"k\":\"" + std::string(4000, 'x') + "\"";
    for (int i = 0; i < 50; ++i) text += ",\"k\":\"" + std::string(4000, 'y') + "\"";
    text += "}";
    std::int64_t before = live_bytes();
    with_map(text, [&](const Object &map) {
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map.find("k")->as_string(), std::string(4000, 'y'));
        EXPECT_LT(live_bytes() - before, 8000) << "only the last value is held";
    });
    EXPECT_EQ(live_bytes(), before);
}

// Keys in every order end up sorted and unique, whichever road they took in.
TEST(Map, ManyKeysInHostileOrdersEndSorted) {
    for (int order = 0; order < 3; ++order) {
        std::vector<int> numbers;
        for (int i = 0; i < 3000; ++i) numbers.push_back(order == 2 ? (i * 7919) % 3000 : i);
        if (order == 1) std::reverse(numbers.begin(), numbers.end());
        std::string text = "{";
        for (int n : numbers) text += "\"" + std::to_string(n) + "\":" + std::to_string(n) + ",";
        for (int n = 0; n < 3000; n += 3) text += "\"" + std::to_string(n) + "\":-1,";
        text.back() = '}';
        std::int64_t before = live_bytes();
        with_map(text, [&](const Object &map) {
            ASSERT_EQ(map.size(), 3000u);
            std::vector<std::string> keys = keys_of(map);
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
            for (int n = 0; n < 3000; ++n) {
                const Value *value = map.find(std::to_string(n));
                ASSERT_NE(value, nullptr) << n;
                if (n % 3 == 0) {
                    EXPECT_EQ(value->as_i64(), -1) << n;
                } else {
                    EXPECT_EQ(value->as_u64(), static_cast<std::uint64_t>(n)) << n;
                }
            }
        });
        EXPECT_EQ(live_bytes(), before) << "order " << order;
    }
}

// Large objects index their keys once they stop arriving in order. Orders that meet
// the index at both ends, in the middle and at random, runs that go in between keys
// already there (ascending runs of 100, the runs descending), and a descending run that
// follows keys in order and then breaks (keys past it in order again); keys inline
// and long (sharing 30 bytes, so they order only past the words an inline key holds)
// and both mixed; nested objects indexing at the same time as the object holding them.
TEST(Map, LargeObjectsInEveryOrderAndKeyLengthEndSortedWithTheLastValues) {
    enum Order { ascending, descending, zigzag, interleaved_runs, shuffled, run_down_from_middle, runs_descending };
    auto key_of = [](int n, int style) {
        std::string digits = std::to_string(100000 + n);
        if (style == 0) return "k" + digits;
        std::string shared(30, 'p');
        return style == 1 || n % 2 == 0 ? shared + digits : "k" + digits;
    };
    const int size = 4000;  // deep enough for inner nodes to split
    for (int order : {ascending, descending, zigzag, interleaved_runs, shuffled, run_down_from_middle, runs_descending}) {
        for (int style = 0; style < 3; ++style) {
            std::vector<int> numbers;
            for (int i = 0; i < size; ++i) {
                switch (order) {
                    case ascending: numbers.push_back(i); break;
                    case descending: numbers.push_back(size - 1 - i); break;
                    case zigzag: numbers.push_back(i % 2 == 0 ? i / 2 : size - 1 - i / 2); break;
                    case interleaved_runs: numbers.push_back((i % 8) * (size / 8) + i / 8); break;
                    case runs_descending: numbers.push_back((size / 100 - 1 - i / 100) * 100 + i % 100); break;
                    case run_down_from_middle:
                        // 2000..2099, then 1999 down to 0, then 2100 on.
                        numbers.push_back(i < 100 ? 2000 + i : i < 2100 ? 2099 - i : i);
                        break;
                    default: numbers.push_back(static_cast<int>((static_cast<long>(i) * 7919) % size)); break;
                }
            }
            std::string inner = "{";
            for (int i = 99; i >= 0; --i) inner += "\"n" + std::to_string(i) + "\":" + std::to_string(i) + ",";
            inner.back() = '}';
            std::string text = "{";
            for (int n : numbers) {
                text += "\"" + key_of(n, style) + "\":" + (n % 500 == 0 ? inner : "\"" + std::string(40, 'v') + "\"") + ",";
            }
            for (int n = size - 1; n >= 0; n -= 7) text += "\"" + key_of(n, style) + "\":" + std::to_string(n) + ",";
            text.back() = '}';
            std::int64_t before = live_bytes();
            with_map(text, [&](const Object &map) {
                ASSERT_EQ(map.size(), static_cast<std::size_t>(size)) << order << " " << style;
                std::vector<std::string> keys = keys_of(map);
                EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end(), [](const std::string &a, const std::string &b) {
                                return compare_keys(a, b) >= 0;
                            }) == keys.end())
                    << "order " << order << " style " << style;
                for (int n = 0; n < size; ++n) {
                    const Value *value = map.find(key_of(n, style));
                    ASSERT_NE(value, nullptr) << n;
                    if ((size - 1 - n) % 7 == 0) {
                        EXPECT_EQ(value->as_u64(), static_cast<std::uint64_t>(n)) << n;
                    } else if (n % 500 == 0) {
                        const Object &nested = value->as_object();
                        ASSERT_EQ(nested.size(), 100u);
                        EXPECT_EQ(nested.begin()->key(), "n0");
                        EXPECT_EQ(nested.find("n99")->as_u64(), 99u);
                    } else {
                        EXPECT_EQ(value->as_string(), std::string(40, 'v')) << n;
                    }
                }
            });
            EXPECT_EQ(live_bytes(), before) << "order " << order << " style " << style;
        }
    }
}

// A key written again right after its first value meets the index where that key
// went in last; keys of runs part from the one before them below that place or at
// it. Runs going down and keys at random, inline and long keys (sharing 30 bytes),
// every key twice in a row, the first value (long enough to hold storage) released.
TEST(Map, KeysRepeatedRightAfterThemselvesInLargeObjectsTakeTheLastValue) {
    enum Order { runs_descending, shuffled };
    auto key_of = [](int n, bool long_keys) {
        return (long_keys ? std::string(30, 'p') : std::string("k")) + std::to_string(100000 + n);
    };
    const int size = 2000;
    for (int order : {runs_descending, shuffled}) {
        for (bool long_keys : {false, true}) {
            std::string text = "{";
            for (int i = 0; i < size; ++i) {
                int n = order == runs_descending ? (size / 50 - 1 - i / 50) * 50 + i % 50
                                                 : static_cast<int>((static_cast<long>(i) * 7919) % size);
                std::string key = "\"" + key_of(n, long_keys) + "\":";
                text += key + "\"" + std::string(40, 'v') + "\"," + key + std::to_string(n) + ",";
            }
            text.back() = '}';
            std::int64_t before = live_bytes();
            with_map(text, [&](const Object &map) {
                ASSERT_EQ(map.size(), static_cast<std::size_t>(size)) << order << " " << long_keys;
                std::vector<std::string> keys = keys_of(map);
                EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << order << " " << long_keys;
                for (int n = 0; n < size; ++n) {
                    const Value *value = map.find(key_of(n, long_keys));
                    ASSERT_NE(value, nullptr) << n;
                    EXPECT_EQ(value->as_u64(), static_cast<std::uint64_t>(n)) << n;
                }
            });
            EXPECT_EQ(live_bytes(), before) << order << " " << long_keys;
        }
    }
}

// Keys of a large object that follow no order wait in small groups before they go
// into the index together, and the close or a failure may come with a group part
// full. Repeats at every distance from the first copy (still waiting or indexed
// already), the object closing right after repeats (the last group holding them),
// alone and nested in an outer object: the map holds the last values, and exactly
// the storage of a text that had each key once with that value.
TEST(Map, RepeatsOfKeysWaitingToBeIndexedTakeTheLastValueWhereverTheGroupEnds) {
    const int size = 600;
    auto key_of = [](int n) { return "\"k" + std::to_string(100000 + n) + "\":"; };
    auto shuffled = [&](int i) { return static_cast<int>((static_cast<long>(i) * 7919) % size); };
    const std::string replaced = "[[1],[2],\"" + std::string(40, 'r') + "\"]";
    for (int distance : {0, 1, 2, 7, 31, 32, 33, 100}) {
        for (int tail : {0, 1, 5, 31, 32, 33}) {
            for (bool nested : {false, true}) {
                // Member i is repeated `distance` members later (never for 0); the last
                // `tail` members repeat keys again just before the close.
                std::string text = "{", once = "{";
                std::map<int, std::string> last;
                std::vector<int> arrived;
                for (int i = 0; i < size; ++i) {
                    arrived.push_back(shuffled(i));
                    if (distance != 0 && i >= distance && i % 3 == 0) arrived.push_back(-1 - shuffled(i - distance));
                }
                for (int t = 0; t < tail; ++t) arrived.push_back(-1 - shuffled(size - 1 - 2 * t));
                for (int entry : arrived) {
                    int n = entry < 0 ? -1 - entry : entry;
                    std::string value = entry < 0 ? "[" + std::to_string(n) + "]" : replaced;
                    text += key_of(n) + value + ",";
                    last[n] = value;
                }
                for (int i = 0; i < size; ++i) once += key_of(shuffled(i)) + last[shuffled(i)] + ",";
                text.back() = '}';
                once.back() = '}';
                if (nested) {
                    text = "{\"a\":1,\"o\":" + text + ",\"z\":" + replaced + "}";
                    once = "{\"a\":1,\"o\":" + once + ",\"z\":" + replaced + "}";
                }
                std::int64_t held_once = 0;
                std::int64_t before = live_bytes();
                with_map(once, [&](const Object &) { held_once = live_bytes() - before; });
                with_map(text, [&](const Object &map) {
                    const Object &inner = nested ? map.find("o")->as_object() : map;
                    ASSERT_EQ(inner.size(), static_cast<std::size_t>(size)) << distance << " " << tail;
                    int n = 0;
                    for (const Member &member : inner) {
                        ASSERT_EQ(member.key(), key_of(n).substr(1, 7)) << distance << " " << tail;
                        const Value &value = member.value();
                        if (last[n] == replaced) {
                            EXPECT_EQ(value.as_array().size(), 3u) << n;
                        } else {
                            EXPECT_EQ(value.as_array()[0].as_u64(), static_cast<std::uint64_t>(n)) << n;
                        }
                        ++n;
                    }
                    EXPECT_EQ(live_bytes() - before, held_once) << distance << " " << tail << " " << nested;
                });
                EXPECT_EQ(live_bytes(), before);
            }
        }
    }
}

// Keys in no order whose members hold no storage go into the table a little after
// they are read, in groups; a member that holds storage (a string held outside, a
// container, a key held outside), the member stack growing and the close each put the
// members waiting in first. Repeats at every distance, a burst of them right before
// the member holding storage, which repeats a key still waiting itself, and repeats
// after it of keys from before; in an object whose table stays in the cache and one
// past 2^16 homes, whose filter is made when the table stops deferring. The map holds
// the last values, and everything is released.
TEST(Map, MembersHoldingNoStorageGoInLateAndTheirRepeatsTakeTheLastValue) {
    enum Event { none, long_string, container, long_key };
    auto key_of = [](int n, bool outside) { return (outside ? std::string(30, 'p') : std::string("k")) + std::to_string(100000 + n); };
    // Value v of a member as text: mostly numbers and inline strings, which hold no storage.
    auto scalar = [](int v) { return v % 3 == 0 ? "\"s" + std::to_string(v) + "\"" : std::to_string(v); };
    for (int size : {600, 48000}) {
        for (Event event : {none, long_string, container, long_key}) {
            std::mt19937 random(static_cast<unsigned>(size + event));
            std::map<std::string, std::pair<int, int>> last;  // key: what kind of value, and which
            std::vector<std::string> order;
            std::string text = "{";
            int v = 0;
            auto add = [&](const std::string &key, int kind) {
                ++v;
                std::string value = kind == 0 ? scalar(v)
                                    : kind == 1 ? "\"" + std::string(30, 'L') + std::to_string(v) + "\""
                                                : "{\"x\":" + std::to_string(v) + ",\"y\":[1]}";
                text += "\"" + key + "\":" + value + ",";
                last[key] = {kind, v};
                order.push_back(key);
            };
            auto earlier = [&](std::size_t back) { return order[order.size() - 1 - back % order.size()]; };
            const int event_at = size * 3 / 4;
            for (int i = 0; i < size; ++i) {
                const int n = static_cast<int>((static_cast<long>(i) * 7919) % size);
                if (i == event_at && event != none) {
                    // The 70 keys before, again, the last ones still waiting as the member
                    // holding storage repeats one of them.
                    const std::vector<std::string> recent(order.end() - 70, order.end());
                    for (const std::string &key : recent) add(key, 0);
                    add(recent[65], event == long_string ? 1 : event == container ? 2 : 0);
                    if (event == long_key) add(key_of(n, true), 0);
                }
                add(key_of(n, false), 0);
                if (i < 20) continue;
                for (std::size_t back : {0u, 1u, 5u, 63u, 64u, 65u, 500u}) {
                    if (random() % 41 == 0) add(earlier(back), i > event_at && event != none && random() % 2 == 0 ? 1 : 0);
                }
            }
            for (int b = 0; b < 10; ++b) add(earlier(static_cast<std::size_t>(random() % 100)), 0);
            text.back() = '}';
            const std::int64_t before = live_bytes();
            with_map(text, [&](const Object &map) {
                ASSERT_EQ(map.size(), last.size()) << size << " " << event;
                auto want = last.begin();
                for (const Member &member : map) {
                    ASSERT_EQ(member.key(), want->first) << size << " " << event;
                    const auto [kind, value] = want->second;
                    const Value &got = member.value();
                    if (kind == 2) {
                        EXPECT_EQ(got.as_object().find("x")->as_u64(), static_cast<std::uint64_t>(value)) << want->first;
                    } else if (kind == 1) {
                        EXPECT_EQ(got.as_string(), std::string(30, 'L') + std::to_string(value)) << want->first;
                    } else if (value % 3 == 0) {
                        EXPECT_EQ(got.as_string(), "s" + std::to_string(value)) << want->first;
                    } else {
                        EXPECT_EQ(got.as_u64(), static_cast<std::uint64_t>(value)) << want->first;
                    }
                    ++want;
                }
            });
            EXPECT_EQ(live_bytes(), before) << size << " " << event;
        }
    }
}

// A key as a JSON string, its control bytes, quotes and backslashes escaped.
std::string quoted_key(const std::string &key) {
    std::string text = "\"";
    for (char byte : key) {
        auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || byte == '"' || byte == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", value);
            text += escape;
        } else {
            text += byte;
        }
    }
    return text + "\"";
}

// Reads an object whose keys arrive as `arrivals`, each member's value its place
// among them: the map holds every key once, in key order, with its last value, and
// everything is released.
void expect_last_values(const std::vector<std::string> &arrivals, const std::string &name) {
    std::map<std::string, std::size_t, decltype([](const std::string &a, const std::string &b) {
                 return compare_keys(a, b) < 0;
             })>
        last;
    std::string text = "{";
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        text += quoted_key(arrivals[i]) + ":" + std::to_string(i) + ",";
        last[arrivals[i]] = i;
    }
    text.back() = '}';
    const std::int64_t before = live_bytes();
    with_map(text, [&](const Object &map) {
        ASSERT_EQ(map.size(), last.size()) << name;
        auto want = last.begin();
        for (const Member &member : map) {
            ASSERT_EQ(member.key(), want->first) << name;
            EXPECT_EQ(member.value().as_u64(), want->second) << name << ": " << quoted_key(want->first);
            ++want;
        }
    });
    EXPECT_EQ(live_bytes(), before) << name;
}

// Members holding no storage wait in key order when the first keys to wait tell
// themselves apart by the bytes after their shared prefix; the close then only copies
// them out. Keys that later break what those first keys promised (another prefix, a
// letter among digits, a shorter key), or that agree on those bytes and part further
// on (a few or many to a window, or only by a zero byte at the end), must still end
// sorted with their last values, whether they break it early (as the stack grows,
// the key order is planned again from all the keys so far, or the entries become
// hashes) or as the very last member.
TEST(Map, KeysWaitingInKeyOrderEndSortedWhatTheFirstKeysPromised) {
    auto numbered = [](const char *format, int n) {
        char key[32];
        std::snprintf(key, sizeof key, format, n);
        return std::string(key);
    };
    auto shuffled = [](std::vector<std::string> keys, unsigned seed) {
        std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
        return keys;
    };
    auto range = [&](const char *format, int from, int to) {
        std::vector<std::string> keys;
        for (int n = from; n < to; ++n) keys.push_back(numbered(format, n));
        return keys;
    };
    auto then = [](std::vector<std::string> first, const std::vector<std::string> &second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    // Keys whose eight bytes after the shared prefix are shared by `per_window` keys.
    auto windows = [&](int count, int per_window) {
        std::vector<std::string> keys;
        for (int n = 0; n < count; ++n) {
            keys.push_back(numbered("w%07d", n / per_window) + "________" + numbered("~%d", n % per_window));
        }
        return keys;
    };
    std::vector<std::string> twins = range("t%05d", 0, 1000);
    for (int n = 0; n < 1000; n += 7) twins.push_back(numbered("t%05d", n) + '\0');
    const std::vector<std::pair<const char *, std::vector<std::string>>> families = {
        {"digits, prefix within the window", shuffled(range("k%05d", 0, 6000), 1)},
        {"digits past 15 shared bytes", shuffled(range("shared_prefix__%06d", 0, 6000), 2)},
        {"another prefix later", then(shuffled(range("aa%04d", 0, 1000), 3), shuffled(then(range("ab%04d", 0, 2000), range("a%05d", 0, 2000)), 4))},
        {"shorter keys later", then(shuffled(range("k%d", 1000, 5000), 5), shuffled(range("k%d", 0, 1000), 6))},
        {"a letter as the last member", then(shuffled(range("k%05d", 0, 5000), 7), {"k0x123"})},
        {"a shorter key as the last member", then(shuffled(range("k%05d", 0, 5000), 8), {"k"})},
        {"two keys to a window", shuffled(windows(600, 2), 9)},
        {"twenty keys to a window", shuffled(windows(800, 20), 10)},
        {"many keys to a window", shuffled(windows(6000, 100), 11)},
        {"keys and themselves with a zero byte", shuffled(twins, 12)},
    };
    for (const auto &family : families) {
        const std::vector<std::string> &keys = family.second;
        // Every key, then every fifth again at random: the map holds the last values.
        std::vector<std::string> arrivals = keys;
        std::mt19937 random(static_cast<unsigned>(keys.size()));
        for (std::size_t i = 0; i < keys.size(); i += 5) arrivals.push_back(keys[random() % keys.size()]);
        expect_last_values(arrivals, family.first);
    }
}

// Objects of random keys against a reference: a random shared prefix, then a part
// drawn from digits, hexadecimal, letters or bytes of every kind (a zero byte, the
// ends of the halves of a byte, two-byte characters), of random lengths; in random
// order, in runs, or nearly in order; some keys again. Values are numbers, so that
// the members wait among the deferred keys, in key order or by hash.
TEST(Map, RandomKeyFamiliesInRandomOrdersMatchAReference) {
    const std::vector<std::vector<std::string>> alphabets = {
        {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
        {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"},
        {"a", "b", "c", "k", "q", "x", "y", "z"},
        {"\0"s, "\x01", "\x0f", "\x10", "/", "0", "9", ":", "A", "~", "\x7f", "\xC3\xA9", "\xC4\x80"},
    };
    for (unsigned seed = 0; seed < 60; ++seed) {
        std::mt19937 random(seed);
        const auto &alphabet = alphabets[seed % alphabets.size()];
        const std::string prefix = std::string(random() % 15, 'p') + (random() % 2 == 0 ? "_" : "");
        const std::size_t shortest = 1 + random() % 3, longest = shortest + random() % 8;
        const std::size_t wanted = 300 + random() % 4000;
        std::set<std::string> unique;
        for (std::size_t tries = 0; unique.size() < wanted && tries < 4 * wanted; ++tries) {
            std::string key = prefix;
            const std::size_t length = shortest + random() % (longest - shortest + 1);
            for (std::size_t i = 0; i < length; ++i) key += alphabet[random() % alphabet.size()];
            unique.insert(key);
        }
        std::vector<std::string> keys(unique.begin(), unique.end());
        const unsigned order = random() % 3;
        if (order == 0) std::shuffle(keys.begin(), keys.end(), random);
        if (order == 1) {
            // Runs of sorted keys, the runs shuffled.
            const std::size_t run = 50 + random() % 500;
            std::vector<std::vector<std::string>> runs;
            for (std::size_t i = 0; i < keys.size(); i += run) runs.emplace_back(keys.begin() + i, keys.begin() + std::min(keys.size(), i + run));
            std::shuffle(runs.begin(), runs.end(), random);
            keys.clear();
            for (const auto &part : runs) keys.insert(keys.end(), part.begin(), part.end());
        }
        if (order == 2) {
            for (std::size_t i = 0; i < keys.size() / 20; ++i) std::swap(keys[random() % keys.size()], keys[random() % keys.size()]);
        }
        std::vector<std::string> arrivals = keys;
        const std::size_t repeats = keys.size() * (random() % 30) / 100;
        for (std::size_t i = 0; i < repeats; ++i) {
            arrivals.insert(arrivals.begin() + static_cast<long>(random() % arrivals.size()), keys[random() % keys.size()]);
        }
        expect_last_values(arrivals, "seed " + std::to_string(seed));
    }
}

// A text that fails while keys wait to be indexed (some of them repeats) releases
// everything and reports the failure where the same text with its keys in order does.
TEST(Map, AFailureWhileKeysWaitToBeIndexedReleasesEverything) {
    const int size = 300;
    // Values that hold storage, or numbers (whose members wait among the deferred keys).
    for (bool numbers : {false, true}) {
        auto member = [numbers](int n, int value) {
            const std::string shown =
                numbers ? std::to_string(100 + value) : "\"" + std::string(30, 'v') + std::to_string(100 + value) + "\"";
            return "\"k" + std::to_string(100000 + n) + "\":" + shown + ",";
        };
        for (int waiting : {1, 5, 20, 31}) {
            for (const char *ending : {"]", "", "\"k1", "\"k1\":", "\"k1\":[1,{\"x\":", "\"k100003\":x"}) {
                std::string text = "{", ordered = "{";
                for (int i = 0; i < size + waiting; ++i) {
                    int n = i < size ? static_cast<int>((static_cast<long>(i) * 7919) % size) : (i - size) * 7 % size;
                    text += member(n, i % 900);
                    ordered += member(i < size ? i : (i - size) * 7 % size, i % 900);
                }
                text += ending;
                ordered += ending;
                std::int64_t leaked = -1;
                std::string outcome = testing::read_outcome(text, &leaked);
                EXPECT_EQ(outcome, testing::read_outcome(ordered)) << waiting << " " << ending << " " << numbers;
                EXPECT_EQ(outcome.rfind("OK", 0), std::string::npos) << outcome;
                EXPECT_EQ(leaked, 0) << waiting << " " << ending << " " << numbers;
            }
        }
    }
}

// A large object whose keys come in descending order to its end is put in order as
// it closes, after the members in order that came first, if any.
TEST(Map, ObjectsClosingInADescendingRunEndSorted) {
    for (int size : {17, 40, 1000}) {
        for (int ascending_first : {0, 16, 20}) {
            std::string text = "{\"outer\":{";
            for (int n = 0; n < ascending_first; ++n) text += "\"k" + std::to_string(5000 + n) + "\":" + std::to_string(n) + ",";
            for (int n = size - 1; n >= 0; --n) text += "\"k" + std::to_string(1000 + n) + "\":" + std::to_string(n) + ",";
            text.back() = '}';
            text += ",\"after\":1}";
            std::int64_t before = live_bytes();
            with_map(text, [&](const Object &map) {
                const Object &inner = map.find("outer")->as_object();
                ASSERT_EQ(inner.size(), static_cast<std::size_t>(size + ascending_first));
                std::size_t i = 0;
                for (const Member &member : inner) {
                    int n = static_cast<int>(i < static_cast<std::size_t>(size) ? i : i - size);
                    std::string expected = "k" + std::to_string((i < static_cast<std::size_t>(size) ? 1000 : 5000) + n);
                    EXPECT_EQ(member.key(), expected) << size << " after " << ascending_first << " in order";
                    EXPECT_EQ(member.value().as_u64(), static_cast<std::uint64_t>(n)) << expected;
                    ++i;
                }
                EXPECT_EQ(map.find("after")->as_u64(), 1u);
            });
            EXPECT_EQ(live_bytes(), before);
        }
    }
}

// The index orders keys by their bytes half a byte at a time and finds where a key
// departs from the others through the first 16 bytes it keeps of one of them, so the
// families are keys that differ in one half of a byte (0x0f, 0x10, 0xbf, ...), keys
// that are prefixes of others (a NUL byte after a key, across the 16-byte and the
// 23-byte lengths), and keys that agree on their first 16 bytes, or more, and part
// after them. Each family in each order, every key repeated in another order with a
// second value, whose first value (long enough to hold storage) is released.
TEST(Map, KeysThatPartLateOrInHalfBytesEndSortedInEveryOrderWithTheLastValues) {
    auto byte_keys = [] {
        // Characters whose bytes differ in one half or the other (0x0f, 0x10, 0x1f,
        // 0x20, 0x2f, 0x30, 0x7f, 0xc3 0x80, 0xc3 0xbf, ...), one and two of them.
        const std::vector<std::string> characters = {"\0"s,      "\x01",     "\x0f",     "\x10", "\x1f",
                                                     " ",        "/",        "0",        "~",    "\x7f",
                                                     "\xC3\x80", "\xC3\xA9", "\xC3\xBF", "\xC4\x80", "\xE2\x82\xAC"};
        std::vector<std::string> keys;
        for (const std::string &first : characters) {
            keys.push_back(first);
            for (const std::string &second : characters) keys.push_back(first + second);
        }
        return keys;
    };
    auto prefix_keys = [] {
        std::vector<std::string> keys = {""};
        for (std::size_t size = 1; size <= 40; ++size) {
            keys.push_back(std::string(size, 'a'));
            keys.push_back(std::string(size - 1, 'a') + '\0');
            keys.push_back(std::string(size - 1, 'a') + 'b');
        }
        return keys;
    };
    auto late_keys = [] {
        std::vector<std::string> keys;
        for (const std::string &head : {std::string(16, 'h'), std::string(14, 'h') + "\xC3\xA9"}) {
            for (std::size_t tail = 0; tail <= 24; ++tail) {
                for (char last : {'\0', '\x0f', '\x10', 'z'}) {
                    std::string key = head + std::string(tail, 't');
                    keys.push_back(key + last);
                    keys.push_back(key + last + "end");
                }
            }
        }
        return keys;
    };
    enum Order { ascending, descending, shuffled };
    for (const auto &family : {byte_keys(), prefix_keys(), late_keys()}) {
        std::vector<std::string> sorted = family;
        std::sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
            return compare_keys(a, b) < 0;
        });
        ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "a family repeats a key";
        for (int order : {ascending, descending, shuffled}) {
            std::vector<std::size_t> first(sorted.size()), second(sorted.size());
            for (std::size_t i = 0; i < sorted.size(); ++i) first[i] = second[i] = i;
            if (order == descending) std::reverse(first.begin(), first.end());
            if (order == shuffled) std::shuffle(first.begin(), first.end(), std::mt19937(7));
            std::shuffle(second.begin(), second.end(), std::mt19937(11));
            std::string text = "{";
            for (std::size_t i : first) text += quoted_key(sorted[i]) + ":\"" + std::string(30, 'v') + "\",";
            for (std::size_t i : second) text += quoted_key(sorted[i]) + ":" + std::to_string(i) + ",";
            text.back() = '}';
            std::int64_t before = live_bytes();
            with_map(text, [&](const Object &map) {
                ASSERT_EQ(keys_of(map), sorted) << "order " << order;
                std::size_t i = 0;
                for (const Member &member : map) EXPECT_EQ(member.value().as_u64(), i++) << quoted_key(sorted[i - 1]);
            });
            EXPECT_EQ(live_bytes(), before) << "order " << order;
        }
    }
}

// Small objects take out-of-order keys in place, larger ones through the side
// list: sizes around the switch, nested in an outer object, in each order, with
// repeated keys whose values are long enough to hold storage of their own.
TEST(Map, SmallObjectsInEveryOrderEndSortedAroundTheDirectInsertLimit) {
    for (int size : {2, 15, 16, 17, 40}) {
        for (int order = 0; order < 3; ++order) {
            std::vector<int> numbers;
            for (int i = 0; i < size; ++i) numbers.push_back(order == 2 ? (i * 7) % size : i);
            if (order == 1) std::reverse(numbers.begin(), numbers.end());
            std::string text = "{\"outer\":{";
            for (int n : numbers) text += "\"k" + std::to_string(100 + n) + "\":\"" + std::string(30, 'a') + "\",";
            for (int n = 0; n < size; n += 2) text += "\"k" + std::to_string(100 + n) + "\":" + std::to_string(n) + ",";
            text.back() = '}';
            text += ",\"after\":1}";
            std::int64_t before = live_bytes();
            with_map(text, [&](const Object &map) {
                ASSERT_EQ(map.size(), 2u);
                const Object &inner = map.find("outer")->as_object();
                ASSERT_EQ(inner.size(), static_cast<std::size_t>(size));
                std::vector<std::string> keys = keys_of(inner);
                EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << size << " order " << order;
                for (int n = 0; n < size; ++n) {
                    const Value *value = inner.find("k" + std::to_string(100 + n));
                    ASSERT_NE(value, nullptr) << n;
                    if (n % 2 == 0) {
                        EXPECT_EQ(value->as_u64(), static_cast<std::uint64_t>(n)) << n;
                    } else {
                        EXPECT_EQ(value->as_string(), std::string(30, 'a')) << n;
                    }
                }
                EXPECT_EQ(map.find("after")->as_u64(), 1u);
            });
            EXPECT_EQ(live_bytes(), before) << size << " order " << order;
        }
    }
}

// A small object places a key out of order itself while every key it passes is
// inline and none is the same key; keys held outside (24 bytes and more) and
// repeated keys go to the builder. Keys around the inline limit, the empty key and
// prefixes of one another, in shuffled orders with repeats, each object checked
// against an ordered reference and for its memory.
TEST(Map, SmallObjectsMixingInlineAndLongKeysMatchAReference) {
    const std::vector<std::string> pool = {"",
                                           "a",
                                           "ab",
                                           std::string(22, 'k'),
                                           std::string(23, 'k'),
                                           std::string(24, 'k'),
                                           std::string(23, 'k') + "a",
                                           std::string(30, 'k'),
                                           "b",
                                           "k",
                                           std::string(22, 'k') + "\\u00e9"};
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        std::size_t members = 2 + random() % 14;
        std::map<std::string, int, bool (*)(const std::string &, const std::string &)> reference(
            [](const std::string &a, const std::string &b) { return compare_keys(a, b) < 0; });
        std::string text = "{";
        for (std::size_t i = 0; i < members; ++i) {
            const std::string &key = pool[random() % pool.size()];
            std::string decoded = key;
            if (std::size_t escape = decoded.find("\\u00e9"); escape != std::string::npos) {
                decoded.replace(escape, 6, "\xC3\xA9");
            }
            reference[decoded] = static_cast<int>(i);
            text += "\"" + key + "\":" + (i % 3 == 0 ? "[\"" + std::string(40, 'v') + "\"]" : std::to_string(i)) + ",";
        }
        text.back() = '}';
        std::int64_t before = live_bytes();
        with_map(text, [&](const Object &map) {
            ASSERT_EQ(map.size(), reference.size()) << text;
            auto expected = reference.begin();
            for (const Member &member : map) {
                EXPECT_EQ(member.key(), expected->first) << text;
                if (expected->second % 3 == 0) {
                    EXPECT_EQ(member.value().as_array()[0].as_string(), std::string(40, 'v')) << text;
                } else {
                    EXPECT_EQ(member.value().as_u64(), static_cast<std::uint64_t>(expected->second)) << text;
                }
                ++expected;
            }
        });
        EXPECT_EQ(live_bytes(), before) << text;
    }
}

TEST(Map, EscapesAreDecodedInKeysAndStrings) {
    with_map(R"({"t\"a\\b\/\b\f\n\r\t":"\u00e9\u20AC\ud834\udd1e\u0000end","k\u0041":"\uDBFF\uDFFF"})",
             [](const Object &map) {
                 EXPECT_EQ(keys_of(map), (std::vector<std::string>{"kA", "t\"a\\b/\b\f\n\r\t"}));
                 EXPECT_EQ(map.find("t\"a\\b/\b\f\n\r\t")->as_string(), "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\0end"sv);
                 EXPECT_EQ(map.find("kA")->as_string(), "\xF4\x8F\xBF\xBF");
             });
}

TEST(Map, NumbersKeepTheirKind) {
    with_map(R"({"u":18446744073709551615,"i":-9223372036854775808,"big":18446744073709551616,)"
             R"("neg":-9223372036854775809,"f":0.5,"e":1e2,"z":-0,"tiny":1e-400,"nz":-1e-400})",
             [](const Object &map) {
                 EXPECT_EQ(map.find("u")->as_u64(), 18446744073709551615u);
                 EXPECT_EQ(map.find("i")->as_i64(), INT64_MIN);
                 EXPECT_EQ(map.find("big")->as_f64(), 18446744073709551616.0);
                 EXPECT_EQ(map.find("neg")->as_f64(), -9223372036854775809.0);
                 EXPECT_EQ(map.find("f")->as_f64(), 0.5);
                 EXPECT_EQ(map.find("e")->as_f64(), 100.0);
                 EXPECT_EQ(map.find("z")->as_i64(), 0);
                 EXPECT_EQ(map.find("tiny")->as_f64(), 0.0);
                 EXPECT_TRUE(std::signbit(map.find("nz")->as_f64()));
             });
}

TEST(Map, ValuesOfEveryKindNestedMapsOrderedToo) {
    with_map(R"({"o":{"y":[true,false,null,"s",{"b":1,"a":2}],"x":{}},"n":null})", [](const Object &map) {
        EXPECT_TRUE(map.find("n")->is_null());
        const Object &inner = map.find("o")->as_object();
        EXPECT_EQ(keys_of(inner), (std::vector<std::string>{"x", "y"}));
        EXPECT_TRUE(inner.find("x")->as_object().empty());
        std::span<const Value> list = inner.find("y")->as_array();
        ASSERT_EQ(list.size(), 5u);
        EXPECT_TRUE(list[0].as_bool());
        EXPECT_FALSE(list[1].as_bool());
        EXPECT_TRUE(list[2].is_null());
        EXPECT_EQ(list[3].as_string(), "s");
        EXPECT_EQ(keys_of(list[4].as_object()), (std::vector<std::string>{"a", "b"}));
    });
}

// The containers nested in a member's value move into that value's one block when
// it closes; what repeated keys replaced on the way is released and left behind.
TEST(Map, ContainersNestedInAMemberValueKeepTheirContents) {
    const std::string long_a(40, 'a'), long_b(30, 'b');
    const std::string text = R"({"m":{"x":[1,{"k":")" + long_a + R"("}],"r":[2],"r":{"q":[")" + long_b +
                             R"("]},"r":[[3,")" + long_b + R"("],{}],"e":[]},"n":[[[]]],"a":{"z":{"y":{}},"b":[true]}})";
    std::int64_t before = live_bytes();
    with_map(text, [&](const Object &map) {
        EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "m", "n"}));
        const Object &m = map.find("m")->as_object();
        EXPECT_EQ(keys_of(m), (std::vector<std::string>{"e", "r", "x"}));
        std::span<const Value> x = m.find("x")->as_array();
        ASSERT_EQ(x.size(), 2u);
        EXPECT_EQ(x[0].as_u64(), 1u);
        EXPECT_EQ(x[1].as_object().find("k")->as_string(), long_a);
        std::span<const Value> r = m.find("r")->as_array();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].as_array()[0].as_u64(), 3u);
        EXPECT_EQ(r[0].as_array()[1].as_string(), long_b);
        EXPECT_TRUE(r[1].as_object().empty());
        EXPECT_TRUE(m.find("e")->as_array().empty());
        EXPECT_TRUE(map.find("n")->as_array()[0].as_array()[0].as_array().empty());
        const Object &a = map.find("a")->as_object();
        EXPECT_EQ(keys_of(a), (std::vector<std::string>{"b", "z"}));
        EXPECT_TRUE(a.find("b")->as_array()[0].as_bool());
        EXPECT_TRUE(a.find("z")->as_object().find("y")->as_object().empty());
    });
    EXPECT_EQ(live_bytes(), before);
}

TEST(Map, DeeplyNestedMemberValuesKeepEveryLevel) {
    const std::string long_text(50, 'd');
    std::string text = "{\"k\":";
    for (int level = 2; level <= 127; ++level) text += "[\"" + long_text + std::to_string(level) + "\",";
    text += "0";
    for (int level = 2; level <= 127; ++level) text += "]";
    text += "}";
    std::int64_t before = live_bytes();
    with_map(text, [&](const Object &map) {
        const Value *value = map.find("k");
        for (int level = 2; level <= 127; ++level) {
            std::span<const Value> items = value->as_array();
            ASSERT_EQ(items.size(), 2u) << "level " << level;
            EXPECT_EQ(items[0].as_string(), long_text + std::to_string(level));
            value = &items[1];
        }
        EXPECT_EQ(value->as_u64(), 0u);
    });
    EXPECT_EQ(live_bytes(), before);
}

// A nested value that a repeated key replaced is not carried into the block of the
// member's value: the map holds as much as if the first value had never been there.
TEST(Map, ReplacedNestedValuesTakeNoRoomInTheBlock) {
    std::string replaced = "[";
    for (int i = 0; i < 200; ++i) replaced += (i == 0 ? "[" : ",[") + std::to_string(i) + "]";
    replaced += "]";
    auto held_by_map = [](const std::string &text) {
        std::int64_t held = 0;
        std::int64_t before = live_bytes();
        with_map(text, [&](const Object &map) {
            EXPECT_EQ(map.find("k")->as_object().find("r")->as_array()[0].as_array()[0].as_u64(), 7u);
            held = live_bytes() - before;
        });
        return held;
    };
    for (const char *order : {"ordered", "unordered"}) {
        std::string before_r = order == std::string("ordered") ? "" : R"("s":1,)";
        std::string after_r = order == std::string("ordered") ? R"(,"s":1)" : "";
        std::string with_replaced = R"({"k":{)" + before_r + R"("r":)" + replaced + R"(,"r":[[7]])" + after_r + "}}";
        std::string without = R"({"k":{)" + before_r + R"("r":[[7]])" + after_r + "}}";
        EXPECT_EQ(held_by_map(with_replaced), held_by_map(without)) << order;
    }
}

// However many containers a member's value holds, it takes one block: twenty nested
// arrays cost about the requests of twenty numbers.
TEST(Map, AMemberValueOfManyContainersTakesOneBlock) {
    auto requests_to_read = [](const std::string &text) {
        std::uint64_t before = host::allocator_stats().requests;
        with_map(text, [](const Object &map) { EXPECT_EQ(map.size(), 1u); });
        return host::allocator_stats().requests - before;
    };
    std::string numbers = "{\"k\":[", arrays = "{\"k\":[";
    for (int i = 0; i < 20; ++i) {
        numbers += (i == 0 ? "" : ",") + std::to_string(i);
        arrays += (i == 0 ? "[" : ",[") + std::to_string(i) + "]";
    }
    numbers += "]}";
    arrays += "]}";
    EXPECT_LE(requests_to_read(arrays), requests_to_read(numbers) + 2);
}

// Trees built by hand may nest deeper than any text the reader accepts; releasing
// one still releases every block, strings at every level included.
TEST(Map, TreesNestedPastTheReadersLimitAreReleasedWhole) {
    std::int64_t before = live_bytes();
    {
        Value tree = Value::string(Text::copy_of(std::string(100, 'x').data(), 100));
        for (int level = 0; level < 1000; ++level) {
            Text long_text = Text::copy_of(std::string(40, 'a').data(), 40);
            if (level % 2 == 0) {
                rt::List<Value> elements;
                elements.push_back(Value::string(static_cast<Text &&>(long_text)));
                elements.push_back(static_cast<Value &&>(tree));
                tree = Value::array(static_cast<rt::List<Value> &&>(elements));
            } else {
                rt::List<Member> members;
                members.push_back(Member{static_cast<Text &&>(long_text), static_cast<Value &&>(tree)});
                tree = Value::object(Object::from_sorted(static_cast<rt::List<Member> &&>(members)));
            }
        }
        EXPECT_GT(live_bytes() - before, 1000 * 40);
    }
    EXPECT_EQ(live_bytes(), before);
}

TEST(Map, MisusedAccessorsPanic) {
    std::int64_t before = live_bytes();
    {
        Value number = Value::unsigned_integer(1);
        EXPECT_THROW(number.as_string(), rt::Panic);
        Reader reader(reinterpret_cast<const std::uint8_t *>("[]"), 2);
        ReadResult failed = reader.read_object();
        EXPECT_THROW(failed.object(), rt::Panic);
        Reader good(reinterpret_cast<const std::uint8_t *>("{}"), 2);
        ReadResult succeeded = good.read_object();
        EXPECT_THROW(succeeded.error(), rt::Panic);
    }
    EXPECT_EQ(live_bytes(), before);
}

TEST(Reader, WorkingBufferIsTakenOnlyForEscapesAndReleasedOnRequest) {
    std::int64_t before = live_bytes();
    {
        std::string_view plain = R"({"a":"plain","b":[1,"x"]})";
        Reader reader(reinterpret_cast<const std::uint8_t *>(plain.data()), plain.size());
        ReadResult result = reader.read_object();
        EXPECT_TRUE(result.ok());
        EXPECT_FALSE(reader.has_working_buffer());
    }
    {
        std::string_view escaped = R"({"a":"esc\naped"})";
        Reader reader(reinterpret_cast<const std::uint8_t *>(escaped.data()), escaped.size());
        ReadResult result = reader.read_object();
        EXPECT_TRUE(result.ok());
        EXPECT_TRUE(reader.has_working_buffer());
        Object map = result.take_object();
        std::int64_t holding = live_bytes();
        reader.release_working_buffer();
        EXPECT_LT(live_bytes(), holding);
        reader.release_working_buffer();
        EXPECT_EQ(map.find("a")->as_string(), "esc\naped");
    }
    {
        std::string_view failing = R"({"a":"esc\naped",})";
        Reader reader(reinterpret_cast<const std::uint8_t *>(failing.data()), failing.size());
        EXPECT_FALSE(reader.read_object().ok());
        EXPECT_TRUE(reader.has_working_buffer());
    }  // the destructor releases it
    EXPECT_EQ(live_bytes(), before);
}

TEST(Reader, ANullTextOfLengthZeroIsEmpty) {
    Reader reader(nullptr, 0);
    ReadResult result = reader.read_object();
    EXPECT_EQ(testing::describe(result), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace vorn::json
