// Fuel and time of the close-time key sort alone, through a metered build of it
// (build/tests/metered/key_sort_o2.so, see metering/test/metered/key_sort.cpp): the
// members of shuffled objects of as many numbered keys as the 1, 4 and 16 MiB key
// order texts hold: family 0, the texts' own keys ("key_0001234"), and family 2, keys
// whose windows tie ("shared_", 0, 9 or 18 'x', six digits), which are sorted again
// in groups and copied out by their offsets. Reports fuel per key (exact, the same on
// every run) and ns per key of the metered sort; BM_SortMembers in json_reader_bench
// times family 0 unmetered.
// links: dl
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct MeteredSort {
    void (*prepare)(int, std::uint64_t);
    void (*run)();
    int (*check)();
    void (*release)();
    std::int64_t *fuel;

    MeteredSort() {
        const char *path = VORN_BINARY_DIR "/tests/metered/key_sort_o2.so";
        void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "Error: cannot load %s: %s\n", path, dlerror());
            std::exit(1);
        }
        prepare = reinterpret_cast<void (*)(int, std::uint64_t)>(dlsym(handle, "key_sort_prepare"));
        run = reinterpret_cast<void (*)()>(dlsym(handle, "key_sort_run"));
        check = reinterpret_cast<int (*)()>(dlsym(handle, "key_sort_check"));
        release = reinterpret_cast<void (*)()>(dlsym(handle, "key_sort_release"));
        fuel = static_cast<std::int64_t *>(dlsym(handle, "__fuel_remaining"));
    }
};

const MeteredSort &metered_sort() {
    static const MeteredSort sort;
    return sort;
}

void BM_MeteredSortMembers(benchmark::State &state) {
    const MeteredSort &sort = metered_sort();
    const int family = static_cast<int>(state.range(0));
    const std::uint64_t count = (static_cast<std::uint64_t>(state.range(1)) << 20) / 18;
    *sort.fuel = std::int64_t{1} << 60;
    sort.prepare(family, count);
    *sort.fuel = std::int64_t{1} << 60;
    sort.run();
    const std::int64_t fuel = (std::int64_t{1} << 60) - *sort.fuel;
    *sort.fuel = std::int64_t{1} << 60;
    if (sort.check() == 0) state.SkipWithError("the keys do not come out in order");
    for (auto _ : state) {
        *sort.fuel = std::int64_t{1} << 60;
        sort.run();
    }
    *sort.fuel = std::int64_t{1} << 60;
    sort.release();
    state.counters["keys"] = static_cast<double>(count);
    state.counters["fuel_per_key"] = static_cast<double>(fuel) / static_cast<double>(count);
    state.counters["ns_per_key"] = benchmark::Counter(static_cast<double>(count) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeteredSortMembers)
    ->ArgNames({"family", "MiB"})
    ->ArgsProduct({{0, 2}, {1, 4, 16}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
