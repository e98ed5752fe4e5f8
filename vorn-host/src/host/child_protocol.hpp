// The messages a run's child process sends its parent over a pipe: that the
// module loaded (or why it did not), each delivery as it happens, then the
// call's result and the counters. Streaming keeps what was delivered even
// when the module ends the process mid-call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/module.hpp"

namespace vorn::host::protocol {

enum class Tag : std::uint8_t {
    loaded = 'L',
    load_failed = 'F',
    delivery = 'D',
    result = 'R',
    counters = 'C',
};

// Child side: blocking writes that never throw (they run inside the module's callback).
bool send_loaded(int fd) noexcept;
bool send_load_failed(int fd, std::string_view message) noexcept;
bool send_delivery(int fd, std::span<const std::uint8_t> variables) noexcept;
bool send_result(int fd, bool returned_error, std::string_view message) noexcept;
bool send_counters(int fd, const CounterValues &values) noexcept;

// Parent side: everything the child managed to send, decoded.
struct Received {
    bool loaded = false;
    std::optional<std::string> load_error;
    std::uint64_t deliveries = 0;
    std::vector<std::uint8_t> last_delivery;
    bool has_result = false;
    bool returned_error = false;
    std::string error_message;
    std::optional<CounterValues> counters;
};

// Decodes the stream as it arrives, holding only the message in progress and
// the last delivery, so that its memory is bounded by one message whatever
// the child sends. A message whose length exceeds the bound, or an unknown
// tag, ends the decoding: nothing after it can be trusted.
class Decoder {
  public:
    explicit Decoder(std::uint64_t max_message_bytes) : max_message_bytes_(max_message_bytes) {}

    void feed(std::string_view bytes);

    const Received &received() const { return received_; }
    Received &received() { return received_; }
    // The tag of a message begun but not completed: at the end of the stream, one cut short.
    std::optional<Tag> unfinished() const;
    bool malformed() const { return malformed_; }

  private:
    // Decodes one message from the front of `pending_`; false when it is not all there yet.
    bool decode_one();

    std::uint64_t max_message_bytes_;
    std::string pending_;
    std::size_t consumed_ = 0;
    Received received_;
    bool malformed_ = false;
};

// Decodes a complete stream; a message cut short (a child killed mid-write) is dropped.
Received decode(std::string_view stream);

}  // namespace vorn::host::protocol
