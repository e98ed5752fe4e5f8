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

#include "json/reader.hpp"

namespace {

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

// Reading alone: the map is released outside the timed part.
void BM_ReadObject(benchmark::State &state) {
    const std::string &text = bench_text();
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
BENCHMARK(BM_ReadObject)->Unit(benchmark::kMillisecond);

// The whole life of a map: read, then released.
void BM_ReadAndReleaseObject(benchmark::State &state) {
    const std::string &text = bench_text();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    for (auto _ : state) {
        vorn::json::Reader reader(bytes, text.size());
        vorn::json::ReadResult result = reader.read_object();
        benchmark::DoNotOptimize(result.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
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
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    for (auto _ : state) {
        vorn::json::Reader reader(bytes, text.size());
        vorn::json::ReadResult result = reader.read_object();
        benchmark::DoNotOptimize(result.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadNumberArrays)->Unit(benchmark::kMillisecond);

// Keys in descending order: every member arrives out of order (see also BM_ReadKeys).
void BM_ReadReversedKeys(benchmark::State &state) {
    std::string text = "{";
    for (int i = 99999; text.size() < (1u << 20); --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text.back() = '}';
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    for (auto _ : state) {
        vorn::json::Reader reader(bytes, text.size());
        vorn::json::ReadResult result = reader.read_object();
        benchmark::DoNotOptimize(result.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadReversedKeys)->Unit(benchmark::kMillisecond);

// Blocks: runs of 1000 ascending keys, the runs in descending order.
enum class KeyOrder { ascending, descending, shuffled, blocks };

// One flat object of about `mebibytes` MiB: members `"key_0001234":1234`, the same
// keys in every order, so the orders differ only in how the keys arrive.
std::string keys_text(KeyOrder order, std::size_t mebibytes) {
    constexpr std::size_t member_bytes = 18;  // "key_0001234":1234, on average
    const std::size_t count = (mebibytes << 20) / member_bytes;
    std::vector<std::uint32_t> keys(count);
    for (std::size_t i = 0; i < count; ++i) keys[i] = static_cast<std::uint32_t>(i);
    if (order == KeyOrder::descending) std::reverse(keys.begin(), keys.end());
    if (order == KeyOrder::shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
    if (order == KeyOrder::blocks) {
        keys.clear();
        for (std::size_t end = count; end > 0;) {
            std::size_t start = end >= 1000 ? end - 1000 : 0;
            for (std::size_t key = start; key < end; ++key) keys.push_back(static_cast<std::uint32_t>(key));
            end = start;
        }
    }
    std::string text = "{";
    char member[40];
    for (std::uint32_t key : keys) {
        int written = std::snprintf(member, sizeof member, "\"key_%07u\":%u,", key, key);
        text.append(member, static_cast<std::size_t>(written));
    }
    text.back() = '}';
    return text;
}

// Reading and releasing a flat object whose keys come in the given order; every
// order should cost about what the ascending one does, at every size.
void BM_ReadKeys(benchmark::State &state) {
    const std::string text = keys_text(static_cast<KeyOrder>(state.range(0)), static_cast<std::size_t>(state.range(1)));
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
BENCHMARK(BM_ReadKeys)
    ->ArgNames({"order", "MiB"})
    ->ArgsProduct({{static_cast<int>(KeyOrder::ascending), static_cast<int>(KeyOrder::descending)}, {1, 2, 4, 8, 16}})
    ->Args({static_cast<int>(KeyOrder::shuffled), 1})
    ->Args({static_cast<int>(KeyOrder::shuffled), 16})
    ->Args({static_cast<int>(KeyOrder::blocks), 1})
    ->Args({static_cast<int>(KeyOrder::blocks), 16})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
