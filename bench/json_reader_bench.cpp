// Reading speed of the hyperparameter reader on a 1 MiB object: nested members,
// strings with and without escapes, integers and floating-point numbers.
// links: vorn_json_reader
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/key_order_text.hpp"
#include "json/key_sort.hpp"
#include "json/reader.hpp"

namespace {

using vorn::bench::key_order_text;
using vorn::bench::KeyOrder;

// One section per member of the outer object, in key order, each a small tree.
std::string make_text(std::size_t target_bytes) {
    std::string text = "{";
    for (std::size_t section = 0; text.size() < target_bytes; ++section) {
        if (section != 0) text += ",\n";
        text += "\"section_" + std::to_string(100000 + section) + "\": {";
        text += "\"name\": \"solver \\\"dpll\\\" run\\n\\ttab \\u00e9\\u20ac\", ";
        text += "\"plain\": \"a plain string of some length without any escapes\", ";
        text += "\"rate\": " + std::to_string(0.001 * static_cast<double>(section)) + ", ";
        text += "\"limit\": " + std::to_string(section * 7919) + ", ";
        text += "\"offset\": -" + std::to_string(section) + ", ";
        text += "\"scale\": 1.5e-7, \"enabled\": true, \"extra\": null, ";
        text += "\"weights\": [0.25, 0.5, 1, 2, 4.125, -8], ";
        text += "\"nested\": {\"depth\": {\"z\": 1, \"a\": \"deep\"}, \"list\": [[1, 2], [3, {\"k\": \"v\"}]]}";
        text += "}";
    }
    text += "}";
    return text;
}

const std::string &bench_text() {
    static const std::string text = make_text(1 << 20);
    return text;
}

// Reads `text` into a map once per iteration; the map is released outside the timed part.
void read_each_time(benchmark::State &state, const std::string &text) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    for (auto _ : state) {
        vorn::json::Reader reader(bytes, text.size());
        vorn::json::ReadResult result = reader.read_object();
        if (!result.ok()) {
            state.SkipWithError("the benchmark text did not read");
            break;
        }
        benchmark::DoNotOptimize(result.object().size());
        state.PauseTiming();
        { vorn::json::Object released = result.take_object(); }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Reading alone.
void BM_ReadObject(benchmark::State &state) { read_each_time(state, bench_text()); }
BENCHMARK(BM_ReadObject)->Unit(benchmark::kMillisecond);

// Reads `text` into a map and releases it, once per iteration.
void read_and_release_each_time(benchmark::State &state, const std::string &text) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    for (auto _ : state) {
        vorn::json::Reader reader(bytes, text.size());
        vorn::json::ReadResult result = reader.read_object();
        if (!result.ok()) {
            state.SkipWithError("the benchmark text did not read");
            break;
        }
        benchmark::DoNotOptimize(result.object().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The whole life of a map: read, then released.
void BM_ReadAndReleaseObject(benchmark::State &state) { read_and_release_each_time(state, bench_text()); }
BENCHMARK(BM_ReadAndReleaseObject)->Unit(benchmark::kMillisecond);

// The grammar without the allocator: arrays of numbers hold no block per element.
void BM_ReadNumberArrays(benchmark::State &state) {
    std::string text = "{";
    for (int row = 0; text.size() < (1u << 20); ++row) {
        text += (row == 0 ? "\"r" : ",\"r") + std::to_string(100000 + row) + "\": [";
        for (int i = 0; i < 64; ++i) text += (i == 0 ? "" : ", ") + std::to_string(row * 64 + i) + (i % 2 ? ".25" : "");
        text += "]";
    }
    text += "}";
    read_and_release_each_time(state, text);
}
BENCHMARK(BM_ReadNumberArrays)->Unit(benchmark::kMillisecond);

// Keys in descending order: every member arrives out of order (see also BM_ReadKeys).
void BM_ReadReversedKeys(benchmark::State &state) {
    std::string text = "{";
    for (int i = 99999; text.size() < (1u << 20); --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text.back() = '}';
    read_and_release_each_time(state, text);
}
BENCHMARK(BM_ReadReversedKeys)->Unit(benchmark::kMillisecond);

// Reading and releasing a flat object whose keys come in the given order; every
// order should cost about what the ascending one does, at every size.
void BM_ReadKeys(benchmark::State &state) {
    read_and_release_each_time(
        state, key_order_text(static_cast<KeyOrder>(state.range(0)), static_cast<std::size_t>(state.range(1))));
}
BENCHMARK(BM_ReadKeys)
    ->ArgNames({"order", "MiB"})
    ->ArgsProduct({{static_cast<int>(KeyOrder::ascending), static_cast<int>(KeyOrder::descending)}, {1, 2, 4, 8, 16}})
    ->ArgsProduct({{static_cast<int>(KeyOrder::shuffled), static_cast<int>(KeyOrder::blocks)}, {1, 4, 16}})
    ->Unit(benchmark::kMillisecond);

// The same keys with values that hold storage (strings held outside their member):
// a repeat must then release the earlier value as it is read, so keys in no order go
// through the key table at once rather than waiting to be sorted. Only the read is
// timed: released in key order, strings allocated in another order cost the C
// library's allocator several times the read.
void BM_ReadKeysHoldingStrings(benchmark::State &state) {
    read_each_time(state,
                   key_order_text(static_cast<KeyOrder>(state.range(0)), static_cast<std::size_t>(state.range(1)), true));
}
BENCHMARK(BM_ReadKeysHoldingStrings)
    ->ArgNames({"order", "MiB"})
    ->ArgsProduct({{static_cast<int>(KeyOrder::ascending), static_cast<int>(KeyOrder::shuffled)}, {1, 4, 16}})
    ->Unit(benchmark::kMillisecond);

// The close-time sort alone, over the members of the shuffled texts above (as many
// keys as the 1, 4 and 16 MiB texts hold, "key_0001234" numbered from 0): members
// of 56 bytes, their keys inline, sorted into a second array of the same size.
// With `odd`, the second member's key is one byte longer ("key_00012345"), which
// the few keys that the sort plans from pass over: the cost of reading again.
void sort_members_each_time(benchmark::State &state, bool odd) {
    const std::size_t count = (static_cast<std::size_t>(state.range(0)) << 20) / 18;
    std::vector<std::uint32_t> numbers(count);
    for (std::size_t i = 0; i < count; ++i) numbers[i] = static_cast<std::uint32_t>(i);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937_64(42));
    std::vector<vorn::json::Member> members;
    members.reserve(count);
    char key[16];
    for (std::uint32_t number : numbers) {
        const bool longer = odd && members.size() == 1;
        const int written = std::snprintf(key, sizeof key, longer ? "key_%08u" : "key_%07u", number);
        members.push_back(vorn::json::Member{vorn::json::Text::copy_of(key, static_cast<std::size_t>(written)),
                                             vorn::json::Value()});
    }
    std::vector<std::uint64_t> storage(count * sizeof(vorn::json::Member) / sizeof(std::uint64_t));
    auto *out = reinterpret_cast<vorn::json::Member *>(storage.data());
    for (auto _ : state) {
        vorn::json::KeySort::sort_members(members.data(), count, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["keys"] = static_cast<double>(count);
    state.counters["ns_per_key"] = benchmark::Counter(static_cast<double>(count) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
void BM_SortMembers(benchmark::State &state) { sort_members_each_time(state, false); }
BENCHMARK(BM_SortMembers)->ArgName("MiB")->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_SortMembersOneKeyLonger(benchmark::State &state) { sort_members_each_time(state, true); }
BENCHMARK(BM_SortMembersOneKeyLonger)->ArgName("MiB")->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
