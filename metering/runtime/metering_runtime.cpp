// The metering runtime: the exported counters, the per-thread accumulators and
// the flush that moves a thread's fuel and signature into the counters.
// Never compiled with the metering pass: the flush would meter itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "metering/constants.hpp"
#include "metering/flush_convention.hpp"

#ifndef VORN_METERING_SEED
#error "VORN_METERING_SEED must be defined by the build"
#endif

#define VORN_METERING_INITIAL_SIGNATURE vorn::metering::initial_signature(VORN_METERING_SEED)

namespace {
constexpr int out_of_fuel_status = 87;
}  // namespace

extern "C" {

// The host finds these by name in the loaded module.
#define VORN_METERING_EXPORTED(name, type, load) \
    [[gnu::visibility("default"), gnu::used]] type name = load;
// Constant-initialised and initial-exec: every access is a fixed offset from the
// thread pointer, with no lazy-initialisation guard and no call.
#define VORN_METERING_THREAD_LOCAL(name, type) \
    [[gnu::visibility("hidden"), gnu::tls_model("initial-exec")]] constinit thread_local type name = 0;
#include "metering/symbols.def"

[[gnu::visibility("hidden")]] void __check_fuel(int64_t amount);
[[gnu::visibility("hidden")]] VORN_METERING_FLUSH_CONVENTION void __commit_tls();

}  // extern "C"

namespace {

// Set on the thread that began the out-of-fuel stop. Metered code that still
// runs on it while exit() runs the exit handlers reaches the check again; it
// must neither print a second line nor call exit() a second time.
[[gnu::tls_model("initial-exec")]] constinit thread_local bool stopping_thread = false;
// Set once by whichever thread stops first.
constinit bool stop_begun = false;

// Out of line and with the flush's convention: the registers it needs for
// printf and exit are saved here, on the way out, not on every flush.
[[noreturn, gnu::noinline, gnu::cold]] VORN_METERING_FLUSH_CONVENTION void stop_out_of_fuel() {
    if (__atomic_exchange_n(&stop_begun, true, __ATOMIC_RELAXED)) {
        // Another thread is already ending the process; this one must not run
        // on, print, or cut that thread's exit short.
        for (;;) pause();
    }
    stopping_thread = true;
    std::printf("\nRuntime signature: %lu\n", static_cast<unsigned long>(__runtime_signature));
    std::exit(out_of_fuel_status);
}

}  // namespace

extern "C" {

// The new budget is only tested for its sign. On x86-64 a locked subtraction
// leaves exactly that in the sign flag: no copy of the old value to fetch and
// compare, and one register fewer for the flush to save. ThreadSanitizer does
// not see into assembly, so its builds keep the builtin.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_THREAD_SANITIZER 1
#endif
#elif defined(__SANITIZE_THREAD__)
#define VORN_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && !defined(VORN_THREAD_SANITIZER)
#define VORN_SIGN_FLAG_SUBTRACTION 1
#endif

void __check_fuel(int64_t amount) {
#ifdef VORN_SIGN_FLAG_SUBTRACTION
    bool negative;
    asm volatile("lock subq %[amount], %[budget]"
                 : [budget] "+m"(__fuel_remaining), "=@ccs"(negative)
                 : [amount] "r"(amount));
#else
    bool negative = __atomic_sub_fetch(&__fuel_remaining, amount, __ATOMIC_RELAXED) < 0;
#endif
    if (negative && !stopping_thread) [[unlikely]] stop_out_of_fuel();
}

void __commit_tls() {
    int64_t fuel = __thread_local_fuel_used;
    if (fuel >= 1) {
        __check_fuel(fuel);
        __thread_local_fuel_used = 0;
    }
    uint64_t signature = __thread_local_runtime_signature;
    if (signature != 0) {
        __atomic_fetch_xor(&__runtime_signature, signature, __ATOMIC_RELAXED);
        __thread_local_runtime_signature = 0;
    }
}

}  // extern "C"
