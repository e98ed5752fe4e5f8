// Metered code for the tests that load it: deterministic work, unwinding
// through several frames, a function whose body costs nothing, and calls of
// the allocator interface with sizes the test chooses.
#include <cstddef>
#include <cstdint>

#include "vorn/module_abi.h"

namespace {

struct Unwind {
    int depth;
};

// Different shapes of block: a loop, a multi-way branch, a call per step.
std::uint64_t step(std::uint64_t state, int round) {
    switch (round % 4) {
    case 0:
        return state * 6364136223846793005ULL + 1442695040888963407ULL;
    case 1:
        return state ^ (state >> 29);
    case 2:
        return (state << 7) | (state >> 57);
    default:
        return state + static_cast<std::uint64_t>(round);
    }
}

[[gnu::noinline]] void throw_from(int depth, int levels) {
    if (levels == 0) throw Unwind{depth};
    volatile int work = levels * 3;
    throw_from(depth, levels - 1);
    (void)work;
}

// Costs nothing itself: only its flush, which charges its caller's pending work.
[[gnu::noinline]] void flush_here() {}

// A call-free loop, then the throw.
[[gnu::noinline]] void loop_then_throw(int rounds) {
    int depth = 0;
    for (int round = 0; round < rounds; ++round) depth = (depth * 5 + round) % 1000;
    throw Unwind{depth};
}

// Called last by exercise_ends_in_calls: after either returns, its own flush
// has left nothing pending for the caller's.
[[gnu::noinline]] std::uint64_t mix_rounds(std::uint64_t state, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        state = state * 6364136223846793005ULL + static_cast<std::uint64_t>(round);
    }
    return state;
}

[[gnu::noinline]] std::uint64_t fold_rounds(std::uint64_t state, int rounds) {
    for (int round = 0; round < rounds; ++round) state ^= state >> (round % 7 + 1);
    return state;
}

}  // namespace

extern "C" {

// The same blocks run the same number of times on every call.
std::uint64_t exercise_work(int rounds) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int round = 0; round < rounds; ++round) state = step(state, round);
    return state;
}

// Its body costs nothing: it only flushes.
int exercise_nothing() { return 7; }

// Work, then a call of a function that costs nothing, then the host's callback:
// the callee's flush has charged the caller's work before the callback runs.
std::uint64_t exercise_work_then_callback(int rounds, void (*callback)()) {
    std::uint64_t state = exercise_work(rounds) * 3 + 1;
    exercise_nothing();
    callback();
    return state;
}

// Unwinds through `levels` metered frames; their work is charged when this returns.
int exercise_catch_unwind(int levels) {
    try {
        throw_from(levels, levels);
    } catch (const Unwind &unwind) {
        return unwind.depth;
    }
    return -1;
}

// Stretches of work that call nothing, each ended by a metered call and then
// the host's probe: each stretch must be in the accumulators before the call
// that follows it, so the callee's flush charges it before the probe runs.
std::uint64_t exercise_stretches(int rounds, void (*probe)()) {
    std::uint64_t state = 1;
    for (int round = 0; round < rounds; ++round) state = state * 31 + (state >> 3);
    flush_here();
    probe();
    for (int round = 0; round < rounds; ++round) state = (state & 1) != 0 ? state ^ round : state + round;
    flush_here();
    probe();
    try {
        loop_then_throw(rounds);
    } catch (const Unwind &unwind) {
        state += static_cast<std::uint64_t>(unwind.depth);
    }
    flush_here();
    probe();
    return state;
}

// Odd rounds end in a call of a function of this unit; even ones call one,
// work in a loop of their own, then end in another call (a multiple of 4) or
// return, when their own flush has the loop to charge.
std::uint64_t exercise_ends_in_calls(int rounds) {
    std::uint64_t state = static_cast<std::uint64_t>(rounds) * 3 + 1;
    if (rounds % 2 != 0) return mix_rounds(state, rounds);
    state = fold_rounds(state, rounds);
    for (int round = 0; round < rounds; ++round) state += state >> 3;
    if (rounds % 4 == 0) return mix_rounds(state, rounds / 2);
    return state;
}

void *exercise_alloc(std::size_t size, std::size_t align) { return __vorn_alloc(size, align); }
void *exercise_alloc_zeroed(std::size_t size, std::size_t align) { return __vorn_alloc_zeroed(size, align); }
void *exercise_realloc(void *block, std::size_t old_size, std::size_t align, std::size_t new_size) {
    return __vorn_realloc(block, old_size, align, new_size);
}
void exercise_dealloc(void *block, std::size_t size, std::size_t align) { __vorn_dealloc(block, size, align); }

}  // extern "C"
