// Encoding of the child-to-parent messages: a tag byte, then little-endian
// 64-bit words and raw bytes (both ends are the same binary on the same host).
#include "host/child_protocol.hpp"

#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace vorn::host::protocol {

namespace {

// A pipe may take only part of the data, so the loop advances by what was written and goes on with
// the rest. An interrupted write is retried; any other error, or a write of 0 bytes, ends it with
// false. A size of 0 succeeds without a write.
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

bool write_text(int fd, std::string_view text) noexcept {
    return write_word(fd, text.size()) && write_all(fd, text.data(), text.size());
}

// Reads one message's fields from the front of the pending bytes.
class Cursor {
  public:
    explicit Cursor(std::string_view stream) : rest_(stream), size_(stream.size()) {}

    // The number of bytes read so far, tag included, which decode_one adds to consumed_ once a
    // message is complete.
    std::size_t used() const { return size_ - rest_.size(); }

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

    // The view points into the decoder's pending buffer, which feed later erases from, so the
    // decode functions copy what they keep.
    bool bytes(std::uint64_t count, std::string_view &value) {
        if (rest_.size() < count) return false;
        value = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return true;
    }

  private:
    std::string_view rest_;
    std::size_t size_;
};

enum class Step { complete, incomplete, malformed };

// The length is judged as soon as its 8 bytes are there, without waiting for the payload. With a
// limit of 100, a length of 100 passes and 101 is malformed.
Step length_prefixed(Cursor &cursor, std::uint64_t limit, std::string_view &value) {
    std::uint64_t length = 0;
    if (!cursor.word(length)) return Step::incomplete;
    if (length > limit) return Step::malformed;
    return cursor.bytes(length, value) ? Step::complete : Step::incomplete;
}

Step decode_load_failed(Cursor &cursor, std::uint64_t limit, Received &received) {
    std::string_view message;
    Step step = length_prefixed(cursor, limit, message);
    if (step == Step::complete) received.load_error = std::string(message);
    return step;
}

// Nothing in `received` changes until the whole payload is there. The message is decoded again
// from its tag after each incomplete attempt, so counting earlier would count one delivery several
// times.
Step decode_delivery(Cursor &cursor, std::uint64_t limit, Received &received) {
    std::string_view bytes;
    Step step = length_prefixed(cursor, limit, bytes);
    if (step != Step::complete) return step;
    received.last_delivery.assign(bytes.begin(), bytes.end());
    ++received.deliveries;
    return step;
}

Step decode_result(Cursor &cursor, std::uint64_t limit, Received &received) {
    std::uint8_t returned_error = 0;
    std::string_view message;
    if (!cursor.byte(returned_error)) return Step::incomplete;
    Step step = length_prefixed(cursor, limit, message);
    if (step != Step::complete) return step;
    received.has_result = true;
    received.returned_error = returned_error != 0;
    received.error_message = std::string(message);
    return step;
}

// The words are collected locally first, so the counters are set either all together or not at
// all. Their order must match send_counters. Signed values travel as unsigned words: -1 is sent as
// 2^64 - 1 and converts back to -1.
Step decode_counters(Cursor &cursor, Received &received) {
    std::uint64_t words[5];
    for (auto &word : words) {
        if (!cursor.word(word)) return Step::incomplete;
    }
    received.counters = CounterValues{static_cast<std::int64_t>(words[0]), words[1], static_cast<std::int64_t>(words[2]),
                                      static_cast<std::int64_t>(words[3]), static_cast<std::int64_t>(words[4])};
    return Step::complete;
}

Step decode_message(Tag tag, Cursor &cursor, std::uint64_t limit, Received &received) {
    switch (tag) {
        case Tag::loaded: received.loaded = true; return Step::complete;
        case Tag::load_failed: return decode_load_failed(cursor, limit, received);
        case Tag::delivery: return decode_delivery(cursor, limit, received);
        case Tag::result: return decode_result(cursor, limit, received);
        case Tag::counters: return decode_counters(cursor, received);
    }
    // A byte that matches no tag gives no way to tell where the next message would start, so
    // decoding cannot resume after it.
    return Step::malformed;
}

}  // namespace

bool send_loaded(int fd) noexcept { return write_tag(fd, Tag::loaded); }

bool send_load_failed(int fd, std::string_view message) noexcept {
    return write_tag(fd, Tag::load_failed) && write_text(fd, message);
}

// A failed step skips the ones after it, so false can mean that part of the message is already in
// the pipe.
bool send_delivery(int fd, std::span<const std::uint8_t> variables) noexcept {
    return write_tag(fd, Tag::delivery) && write_word(fd, variables.size()) &&
           write_all(fd, variables.data(), variables.size());
}

bool send_result(int fd, bool returned_error, std::string_view message) noexcept {
    std::uint8_t flag = returned_error ? 1 : 0;
    return write_tag(fd, Tag::result) && write_all(fd, &flag, 1) && write_text(fd, message);
}

bool send_counters(int fd, const CounterValues &values) noexcept {
    return write_tag(fd, Tag::counters) && write_word(fd, static_cast<std::uint64_t>(values.fuel_remaining)) &&
           write_word(fd, values.runtime_signature) &&
           write_word(fd, static_cast<std::uint64_t>(values.curr_memory_usage)) &&
           write_word(fd, static_cast<std::uint64_t>(values.total_memory_usage)) &&
           write_word(fd, static_cast<std::uint64_t>(values.max_memory_usage));
}

// Chunks may split or join messages at any byte. Each call appends the chunk, decodes every
// message that is now whole and leaves the remainder for the next call. Once the stream is
// malformed, further input is ignored, but what was decoded before stays in received_.
void Decoder::feed(std::string_view bytes) {
    if (malformed_) return;
    pending_.append(bytes);
    while (!malformed_ && consumed_ < pending_.size() && decode_one()) {
    }
    // Dropping the decoded front now and then keeps the buffer at about one message.
    if (consumed_ > 0 && consumed_ * 2 >= pending_.size()) {
        // Waiting until at least half the buffer is decoded means an erase never moves more bytes
        // than it drops. With 100 bytes pending, 60 decoded ones are erased and 40 move; 30
        // decoded ones would stay for now.
        pending_.erase(0, consumed_);
        consumed_ = 0;
    }
    if (malformed_) pending_.clear(), consumed_ = 0;
}

bool Decoder::decode_one() {
    Cursor cursor(std::string_view(pending_).substr(consumed_));
    std::uint8_t tag = 0;
    // This read cannot fail, because feed calls decode_one only while undecoded bytes remain.
    cursor.byte(tag);
    Step step = decode_message(static_cast<Tag>(tag), cursor, max_message_bytes_, received_);
    if (step == Step::malformed) malformed_ = true;
    // An incomplete message leaves consumed_ where it was, so the next feed starts over at the
    // same tag.
    if (step != Step::complete) return false;
    consumed_ += cursor.used();
    return true;
}

// The byte at consumed_ is always the start of a message, and a known tag, since an unknown one
// would have made the stream malformed.
std::optional<Tag> Decoder::unfinished() const {
    if (malformed_ || consumed_ >= pending_.size()) return std::nullopt;
    return static_cast<Tag>(pending_[consumed_]);
}

// The largest 64-bit limit means no length is refused, so only an unknown tag can make this stream
// malformed.
Received decode(std::string_view stream) {
    Decoder decoder(std::numeric_limits<std::uint64_t>::max());
    decoder.feed(stream);
    return decoder.received();
}

}  // namespace vorn::host::protocol
