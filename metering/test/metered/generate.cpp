// The challenge generator, metered, behind one C function for tests that load it.
#include <cstdint>
#include <cstring>

#include "runtime/panic.hpp"
#include "satisfiability/challenge.hpp"

extern "C" {

// Builds the instance of `seed` and `track`, releases it, and returns its
// number of clauses; -1 when the generator panicked.
std::int64_t metered_generate(const std::uint8_t *seed_bytes, std::uint64_t num_variables, std::uint32_t ratio) {
    using vorn::satisfiability::Challenge;
    vorn::satisfiability::Seed seed;
    std::memcpy(seed.data(), seed_bytes, seed.size());
    try {
        Challenge challenge = Challenge::generate_instance(seed, {num_variables, ratio});
        return static_cast<std::int64_t>(challenge.clauses.size());
    } catch (const vorn::rt::Panic &) {
        return -1;
    }
}

}  // extern "C"
