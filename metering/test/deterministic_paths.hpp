// Metered paths that run the same in every process: calls of the real module
// whose search does no hash-map probing, and the challenge generator on fixed
// seeds and tracks; what each draws, folds and leaves in memory. Shared by the
// metering tests and the figures that compare two builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metered_library.hpp"
#include "vorn/module_abi.h"

namespace vorn::metering::test {

constexpr std::int64_t module_budget = std::int64_t{1} << 50;

// An instance over clauses that the caller owns.
struct Instance {
    std::vector<std::vector<std::int32_t>> literals;
    std::vector<vorn_clause> headers;
    vorn_challenge challenge{};

    Instance(std::uint64_t num_variables, std::vector<std::vector<std::int32_t>> clauses);
};

// A callback that counts its deliveries in the int its context points to.
extern const vorn_callback_vtable counting_callback;

// A hyperparameter text in a buffer handed to the module, which releases it.
vorn_text text_record(const std::string &text);

extern const vorn_text no_text;

// A JSON object of about `bytes` bytes with nested arrays, numbers and texts.
std::string large_hyperparameters(std::size_t bytes);

struct DeterministicCase {
    const char *name;
    Instance instance;
    std::optional<std::string> text;
};

std::vector<DeterministicCase> deterministic_cases();

// One call of entry_point on a fresh budget and what it drew, folded and left in memory.
struct Call {
    bool succeeded;
    int deliveries;
    std::int64_t fuel;
    std::uint64_t signature_fold;
    std::int64_t memory_change;
};

Call call_entry_point(const MeteredLibrary &module, const Instance &instance, const std::optional<std::string> &text);

// The generator library's metered_generate on the seed 1, 8, 15, ... (32 bytes).
struct GeneratorTrack {
    std::uint64_t num_variables;
    std::uint32_t ratio;
};

extern const GeneratorTrack generator_tracks[2];

// One generation on a fresh budget and cleared memory counters.
struct Generation {
    std::int64_t clauses;
    std::int64_t fuel;
    std::uint64_t signature_fold;
    std::int64_t memory_left;
    std::int64_t total_memory;
    std::int64_t peak_memory;
};

Generation generate(const MeteredLibrary &library, GeneratorTrack track);

}  // namespace vorn::metering::test
