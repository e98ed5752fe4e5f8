// Runs one entry_point call in a child process, so that nothing the module
// does (the out-of-fuel exit, a crash, an endless loop) can end the host.
//
//     RunRequest request{.challenge = &record, .fuel = 1'000'000};
//     RunResult result = run_in_child(*module, request);
//     if (result.outcome == Outcome::out_of_fuel) ...
//
// The child is forked from the caller, which must be single-threaded and must
// not have called the module itself: the child then starts from the counters'
// load values, so every figure belongs to this call alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/module.hpp"
#include "vorn/module_abi.h"

namespace vorn::host {

struct RunRequest {
    const vorn_challenge *challenge = nullptr;
    // Passed byte for byte in a buffer from the shared allocator; nullopt is the absent text.
    std::optional<std::string> hyperparameters;
    std::int64_t fuel = 0;
    // Wall-time bound of the child; nullopt waits for as long as it takes.
    std::optional<std::chrono::milliseconds> timeout;
    // Called a few times a second while the child runs, with the seconds elapsed so far.
    std::function<void(double)> on_progress;
};

enum class Outcome {
    returned_success,
    returned_error,
    out_of_fuel,       // ended with exit status 87
    killed_by_signal,
    exited_early,      // ended with another exit status before entry_point returned
    timed_out,
};

// A stable lower-case name, as used in the JSON report ("returned_success", ...).
const char *outcome_name(Outcome outcome);

struct RunResult {
    Outcome outcome = Outcome::exited_early;
    std::string error_message;                  // returned_error: the error's own message
    std::optional<std::uint64_t> printed_signature;  // out_of_fuel: the value on the signature line
    int exit_status = 0;                        // out_of_fuel, exited_early
    int signal = 0;                             // killed_by_signal
    std::uint64_t deliveries = 0;
    std::vector<std::uint8_t> last_delivery;    // empty when there was none
    std::optional<CounterValues> counters;      // absent when the child ended before it could read them
    std::int64_t fuel_budget = 0;
    double wall_seconds = 0;
    std::string module_output;                  // what the module wrote on standard output
};

// Forks, calls the module in the child, streams its deliveries back and
// decodes how the child ended. Fails only when the child cannot be started:
// then `error` is set and the result is meaningless.
RunResult run_in_child(const Module &module, const RunRequest &request, std::string &error);

// Calls the module's help in a child that writes to the caller's standard
// output. The outcome is returned_success when help returned.
RunResult run_help_in_child(const Module &module, std::string &error);

}  // namespace vorn::host
