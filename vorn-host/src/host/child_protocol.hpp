// The messages a run's child process sends its parent over a pipe: each
// delivery as it happens, then the call's result and the counters. Streaming
// keeps what was delivered even when the module ends the process mid-call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/module.hpp"

namespace vorn::host::protocol {

enum class Tag : std::uint8_t { delivery = 'D', result = 'R', counters = 'C' };

// Child side: blocking writes that never throw (they run inside the module's callback).
bool send_delivery(int fd, std::span<const std::uint8_t> variables) noexcept;
bool send_result(int fd, bool returned_error, std::string_view message) noexcept;
bool send_counters(int fd, const CounterValues &values) noexcept;

// Parent side: everything the child managed to send, decoded.
struct Received {
    std::uint64_t deliveries = 0;
    std::vector<std::uint8_t> last_delivery;
    bool has_result = false;
    bool returned_error = false;
    std::string error_message;
    std::optional<CounterValues> counters;
};

// Decodes a complete stream; a message cut short (a child killed mid-write) is dropped.
Received decode(std::string_view stream);

}  // namespace vorn::host::protocol
