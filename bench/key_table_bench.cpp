// The key table of large objects on its own: the numbered keys of the key-order
// texts ("key_0001234", as many as 1, 4 and 16 MiB of members hold), shuffled,
// each inserted once into a fresh table (every key new, the reader's usual case),
// or inserted and then looked up again (every second key a repeat), or inserted each
// after some other work (as the reader reads a value between two insertions), with
// or without the key's place in the table prefetched before the work (and the same
// work without insertions beside it). The members
// are made outside the timed loop; `per_key` is the time per insertion. The same
// insertions through the table compiled with the metering pass
// (tests/metered/key_table_o2.so) give the fuel per key.
//
// `BM_KeyTableGrow` times one doubling alone (to 2^homes homes, which the keys of
// the 16 MiB text pass through up to 2^21): the insertion that finds the slots
// full, after an untimed fill, and its fuel through the metered table.
//
// For instruction counts, one size runs once:
//   key_table_bench --profile MiB
// e.g. under `valgrind --tool=callgrind --toggle-collect=insert_all`.
// links: vorn_json_reader dl
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "json/key_table.hpp"
#include "json/value.hpp"

namespace {

using vorn::json::KeyTable;
using vorn::json::Member;
using vorn::json::Text;

constexpr std::size_t member_bytes = 18;  // "key_0001234":1234, on average

// The members of a key-order text of `mebibytes` MiB, in the shuffled order.
std::vector<Member> shuffled_members(std::size_t mebibytes) {
    const std::size_t count = (mebibytes << 20) / member_bytes;
    std::vector<std::uint32_t> keys(count);
    for (std::size_t i = 0; i < count; ++i) keys[i] = static_cast<std::uint32_t>(i);
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
    std::vector<Member> members;
    members.reserve(count);
    char key[16];
    for (std::uint32_t n : keys) {
        const int written = std::snprintf(key, sizeof key, "key_%07u", n);
        members.push_back(Member{Text::copy_of(key, static_cast<std::size_t>(written)), {}});
    }
    return members;
}

const std::vector<Member> &members_of_size(std::size_t mebibytes) {
    static std::vector<Member> sizes[17];
    if (sizes[mebibytes].empty()) sizes[mebibytes] = shuffled_members(mebibytes);
    return sizes[mebibytes];
}

// Every member into a fresh table (made at once for `expected` keys unless 0), which
// is then cut back; the number of repeats found (none: every key is new).
extern "C" __attribute__((noinline)) std::size_t insert_all(const Member *members, std::size_t count,
                                                            std::size_t expected) {
    vorn::rt::List<std::uint64_t> pool;
    KeyTable table(pool);
    if (expected != 0) table.reserve(expected);
    std::size_t repeats = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (table.insert(members, members[i].key_text, i) != KeyTable::absent) ++repeats;
    }
    table.cut_back();
    return repeats;
}

// Each member inserted, and right after it the member inserted half the keys
// before it again, found as a repeat.
std::size_t insert_and_repeat(const Member *members, std::size_t count) {
    vorn::rt::List<std::uint64_t> pool;
    KeyTable table(pool);
    std::size_t found = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        table.insert(members, members[i].key_text, i);
        if (table.insert(members, members[i / 2].key_text, 0x7ffffff0) == i / 2) ++found;
    }
    table.cut_back();
    return found;
}

// About what reading a member's value costs the reader between its key and the
// insertion (a chain of dependent steps, some 40 ns).
inline std::uint64_t other_work(std::uint64_t x) {
    for (int i = 0; i < 40; ++i) x = (x ^ (x >> 7)) * 0x9e3779b97f4a7c15;
    return x;
}

// Each member inserted after other work, as in the reader: `plainly`, or
// `prefetching` its place in the table before the work; `not_at_all` leaves the
// work alone, for its share of the time.
enum Inserting { not_at_all, plainly, prefetching };
std::size_t insert_after_work(const Member *members, std::size_t count, int inserting) {
    vorn::rt::List<std::uint64_t> pool;
    KeyTable table(pool);
    std::size_t repeats = 0;
    std::uint64_t work = 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Text &key = members[i].key_text;
        if (inserting == prefetching) {
            const std::uint64_t hash = table.prefetch(key);
            work = other_work(work + hash);
            if (table.insert(members, key, i, hash) != KeyTable::absent) ++repeats;
        } else {
            work = other_work(work + key.size());
            if (inserting == plainly && table.insert(members, key, i) != KeyTable::absent) ++repeats;
        }
    }
    benchmark::DoNotOptimize(work);
    table.cut_back();
    return repeats;
}

void report(benchmark::State &state, std::size_t insertions) {
    state.counters["keys"] = static_cast<double>(insertions);
    state.counters["per_key"] = benchmark::Counter(static_cast<double>(insertions),
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The metered table's one function and its fuel counter, or null when the library
// is not built.
struct MeteredTable {
    using InsertAll = std::size_t (*)(const Member *, std::size_t, std::size_t, bool);
    using InsertRange = std::size_t (*)(const Member *, std::uint32_t, std::uint32_t);
    InsertAll insert_all = nullptr;
    InsertRange insert_range = nullptr;  // into one table kept until cut_back()
    void (*cut_back)() = nullptr;
    std::int64_t *fuel = nullptr;
};

const MeteredTable &metered_table() {
    static const MeteredTable table = [] {
        MeteredTable loaded;
        void *handle = dlopen(VORN_BINARY_DIR "/tests/metered/key_table_o2.so", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return loaded;
        loaded.insert_all = reinterpret_cast<MeteredTable::InsertAll>(dlsym(handle, "metered_insert_all"));
        loaded.insert_range = reinterpret_cast<MeteredTable::InsertRange>(dlsym(handle, "metered_insert_range"));
        loaded.cut_back = reinterpret_cast<void (*)()>(dlsym(handle, "metered_cut_back"));
        loaded.fuel = static_cast<std::int64_t *>(dlsym(handle, "__fuel_remaining"));
        return loaded;
    }();
    return table;
}

// Fuel per key of every key inserted once (by its hash from prefetch, when
// `prefetching`); the time is that of the metered code.
void BM_KeyTableInsertFuel(benchmark::State &state) {
    const MeteredTable &metered = metered_table();
    if (metered.insert_all == nullptr || metered.fuel == nullptr) {
        state.SkipWithError("tests/metered/key_table_o2.so is not built");
        return;
    }
    const std::vector<Member> &members = members_of_size(static_cast<std::size_t>(state.range(0)));
    constexpr std::int64_t budget = std::int64_t{1} << 60;
    std::int64_t used = 0;
    for (auto _ : state) {
        *metered.fuel = budget;
        if (metered.insert_all(members.data(), members.size(), state.range(1) != 0 ? members.size() : 0,
                               state.range(2) != 0) != 0) {
            state.SkipWithError("a new key was taken for a repeat");
            break;
        }
        used = budget - *metered.fuel;
    }
    report(state, members.size());
    state.counters["fuel_per_key"] = static_cast<double>(used) / static_cast<double>(members.size());
}
BENCHMARK(BM_KeyTableInsertFuel)
    ->ArgNames({"MiB", "reserved", "prefetching"})
    ->ArgsProduct({{1, 4, 16}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_KeyTableInsert(benchmark::State &state) {
    const std::vector<Member> &members = members_of_size(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (insert_all(members.data(), members.size(), state.range(1) != 0 ? members.size() : 0) != 0) {
            state.SkipWithError("a new key was taken for a repeat");
            break;
        }
    }
    report(state, members.size());
}
BENCHMARK(BM_KeyTableInsert)->ArgNames({"MiB", "reserved"})->ArgsProduct({{1, 4, 16}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_KeyTableInsertAfterWork(benchmark::State &state) {
    const std::vector<Member> &members = members_of_size(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (insert_after_work(members.data(), members.size(), static_cast<int>(state.range(1))) != 0) {
            state.SkipWithError("a new key was taken for a repeat");
            break;
        }
    }
    report(state, members.size());
}
BENCHMARK(BM_KeyTableInsertAfterWork)
    ->ArgNames({"MiB", "inserting"})
    ->ArgsProduct({{1, 4, 16}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// A table of 2^(homes - 1) homes filled to its limit (a quarter of the homes it
// grows to), then the one insertion that doubles it, timed alone; `fuel` is that
// insertion's through the metered table.
void BM_KeyTableGrow(benchmark::State &state) {
    const auto homes = static_cast<unsigned>(state.range(0));
    const std::vector<Member> &members = members_of_size(16);
    const std::uint32_t full = std::uint32_t{1} << (homes - 2);
    if (members.size() <= full) {
        state.SkipWithError("too few keys for that many homes");
        return;
    }
    for (auto _ : state) {
        vorn::rt::List<std::uint64_t> pool;
        KeyTable table(pool);
        for (std::uint32_t i = 0; i < full; ++i) table.insert(members.data(), members[i].key_text, i);
        const auto start = std::chrono::steady_clock::now();
        const std::uint32_t answer = table.insert(members.data(), members[full].key_text, full);
        const auto end = std::chrono::steady_clock::now();
        table.cut_back();
        if (answer != KeyTable::absent) {
            state.SkipWithError("a new key was taken for a repeat");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    const MeteredTable &metered = metered_table();
    if (metered.insert_range != nullptr && metered.fuel != nullptr) {
        constexpr std::int64_t budget = std::int64_t{1} << 60;
        *metered.fuel = budget;
        metered.insert_range(members.data(), 0, full);
        *metered.fuel = budget;
        metered.insert_range(members.data(), full, full + 1);
        state.counters["fuel"] = static_cast<double>(budget - *metered.fuel);
        metered.cut_back();
    }
    state.counters["keys"] = static_cast<double>(full);
}
BENCHMARK(BM_KeyTableGrow)->ArgName("homes")->DenseRange(17, 21)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeyTableInsertAndRepeat(benchmark::State &state) {
    const std::vector<Member> &members = members_of_size(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (insert_and_repeat(members.data(), members.size()) != members.size()) {
            state.SkipWithError("a repeat went unfound");
            break;
        }
    }
    report(state, 2 * members.size());
}
BENCHMARK(BM_KeyTableInsertAndRepeat)->ArgName("MiB")->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // A heap that keeps its memory, as in metering_bench: the page faults of storage
    // mapped afresh would land on the table's growth, a cost of the heap's history.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    if (argc == 3 && std::strcmp(argv[1], "--profile") == 0) {
        const std::size_t mebibytes = std::strtoul(argv[2], nullptr, 10);
        if (mebibytes == 0 || mebibytes > 16) {
            std::fprintf(stderr, "Error: --profile takes a size of 1 to 16 MiB\n");
            return 2;
        }
        const std::vector<Member> &members = members_of_size(mebibytes);
        std::printf("%zu keys, %zu repeats\n", members.size(), insert_all(members.data(), members.size(), 0));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
