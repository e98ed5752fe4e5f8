// Encoding of the child-to-parent messages: a tag byte, then little-endian
// 64-bit words and raw bytes (both ends are the same binary on the same host).
#include "host/child_protocol.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vorn::host::protocol {

namespace {

bool write_all(int fd, const void *data, std::size_t size) noexcept {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

bool write_tag(int fd, Tag tag) noexcept {
    auto byte = static_cast<std::uint8_t>(tag);
    return write_all(fd, &byte, 1);
}

bool write_word(int fd, std::uint64_t word) noexcept { return write_all(fd, &word, sizeof word); }

class Cursor {
  public:
    explicit Cursor(std::string_view stream) : rest_(stream) {}

    bool at_end() const { return rest_.empty(); }

    bool byte(std::uint8_t &value) {
        if (rest_.empty()) return false;
        value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return true;
    }

    bool word(std::uint64_t &value) {
        if (rest_.size() < sizeof value) return false;
        std::memcpy(&value, rest_.data(), sizeof value);
        rest_.remove_prefix(sizeof value);
        return true;
    }

    bool bytes(std::uint64_t count, std::string_view &value) {
        if (rest_.size() < count) return false;
        value = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return true;
    }

  private:
    std::string_view rest_;
};

bool decode_delivery(Cursor &cursor, Received &received) {
    std::uint64_t length = 0;
    std::string_view bytes;
    if (!cursor.word(length) || !cursor.bytes(length, bytes)) return false;
    received.last_delivery.assign(bytes.begin(), bytes.end());
    ++received.deliveries;
    return true;
}

bool decode_result(Cursor &cursor, Received &received) {
    std::uint8_t returned_error = 0;
    std::uint64_t length = 0;
    std::string_view message;
    if (!cursor.byte(returned_error) || !cursor.word(length) || !cursor.bytes(length, message)) return false;
    received.has_result = true;
    received.returned_error = returned_error != 0;
    received.error_message = std::string(message);
    return true;
}

bool decode_counters(Cursor &cursor, Received &received) {
    std::uint64_t words[5];
    for (auto &word : words) {
        if (!cursor.word(word)) return false;
    }
    received.counters = CounterValues{static_cast<std::int64_t>(words[0]), words[1], static_cast<std::int64_t>(words[2]),
                                      static_cast<std::int64_t>(words[3]), static_cast<std::int64_t>(words[4])};
    return true;
}

}  // namespace

bool send_delivery(int fd, std::span<const std::uint8_t> variables) noexcept {
    return write_tag(fd, Tag::delivery) && write_word(fd, variables.size()) &&
           write_all(fd, variables.data(), variables.size());
}

bool send_result(int fd, bool returned_error, std::string_view message) noexcept {
    std::uint8_t flag = returned_error ? 1 : 0;
    return write_tag(fd, Tag::result) && write_all(fd, &flag, 1) && write_word(fd, message.size()) &&
           write_all(fd, message.data(), message.size());
}

bool send_counters(int fd, const CounterValues &values) noexcept {
    return write_tag(fd, Tag::counters) && write_word(fd, static_cast<std::uint64_t>(values.fuel_remaining)) &&
           write_word(fd, values.runtime_signature) &&
           write_word(fd, static_cast<std::uint64_t>(values.curr_memory_usage)) &&
           write_word(fd, static_cast<std::uint64_t>(values.total_memory_usage)) &&
           write_word(fd, static_cast<std::uint64_t>(values.max_memory_usage));
}

Received decode(std::string_view stream) {
    Received received;
    Cursor cursor(stream);
    std::uint8_t tag = 0;
    while (cursor.byte(tag)) {
        bool complete = false;
        switch (static_cast<Tag>(tag)) {
            case Tag::delivery: complete = decode_delivery(cursor, received); break;
            case Tag::result: complete = decode_result(cursor, received); break;
            case Tag::counters: complete = decode_counters(cursor, received); break;
        }
        if (!complete) break;
    }
    return received;
}

}  // namespace vorn::host::protocol
