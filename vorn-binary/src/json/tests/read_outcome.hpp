// Test helpers: read a text and describe the outcome in one line, in the form the
// corpus tables use ("OK <keys>" or "<message> at line L column C").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/allocator.hpp"
#include "json/reader.hpp"

namespace vorn::json::testing {

using host::live_bytes;

inline std::string describe(const ReadResult &result) {
    if (result.ok()) return "OK " + std::to_string(result.object().size());
    const ReadError &error = result.error();
    return std::string(error.message.data(), error.message.size()) + " at line " + std::to_string(error.line) +
           " column " + std::to_string(error.column);
}

// Reads `text` with a fresh reader, releases everything, and reports the outcome;
// `leaked` receives the bytes still live afterwards (0 when nothing leaked).
inline std::string read_outcome(std::string_view text, std::int64_t *leaked = nullptr) {
    std::int64_t before = live_bytes();
    std::string outcome;
    {
        Reader reader(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        ReadResult result = reader.read_object();
        outcome = describe(result);
    }
    if (leaked != nullptr) *leaked = live_bytes() - before;
    return outcome;
}

}  // namespace vorn::json::testing
