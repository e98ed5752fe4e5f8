// Calling the real module from a test: load it, build the records in their
// binary form, and record every delivery the module makes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/module.hpp"
#include "vorn/module_abi.h"

namespace vorn::testing {

const char *const module_path = VORN_MODULE_PATH;

// The loaded module with a budget that no test reaches.
std::unique_ptr<host::Module> load_module();

// A challenge record over clauses that the test owns; every list may be given
// spare capacity, filled with values that must never be read.
struct ChallengeRecord {
    std::vector<std::vector<std::int32_t>> literals;  // with room for the spare capacity
    std::vector<vorn_clause> headers;
    vorn_challenge challenge{};

    ChallengeRecord(std::uint64_t num_variables, std::vector<std::vector<std::int32_t>> clauses,
                    std::size_t spare = 0);
    // A copy of every byte the record spans, spare capacity included.
    std::vector<std::uint8_t> snapshot() const;
};

// What the callback saw.
struct Deliveries {
    std::vector<std::vector<std::uint8_t>> solutions;
    std::vector<vorn_solution> headers;  // the records as passed, for their layout
    bool fail = false;                    // answer every call with an error
    std::uint64_t errors_released = 0;
};

// The table whose slot 5 records into a Deliveries context.
extern const vorn_callback_vtable recording_callback;

// A text record for `text` (nullopt: absent). A present text gets a buffer of
// `capacity` bytes (default: its length) from the shared allocator; capacity 0 has none.
vorn_text text_record(const std::optional<std::string> &text, std::optional<std::uint64_t> capacity = {});

// The error's message through entry 2 of its table; releases it through entry 1.
std::string take_error_message(vorn_error error);

// What a call wrote on standard output, from a pipe that stands in for it.
std::string capture_stdout(void (*call)(const host::Module &), const host::Module &module);

}  // namespace vorn::testing
