// The strict reader of the hyperparameter text: exactly one JSON object,
// length-delimited (NUL bytes are ordinary bytes), read into an ordered map.
// Malformed text comes back as an error value, never as a panic.
//
//     json::Reader reader(text, length);
//     json::ReadResult result = reader.read_object();
//     reader.release_working_buffer();
//     if (!result.ok()) rt::panic_with(__FILE__, __LINE__, json::render_panic_message(result.error()));
//     json::Object map = result.take_object();
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/error.hpp"
#include "json/value.hpp"
#include "runtime/list.hpp"

namespace vorn::json {

// Objects and arrays nest at most this deep, the outer object being the first level.
inline constexpr std::size_t max_nesting = 127;

// Either the map that was read or the error that stopped the read.
class ReadResult {
  public:
    static ReadResult success(Object &&object);
    static ReadResult failure(ReadError &&error);

    bool ok() const { return ok_; }
    // The map of a successful read; asking a failed one is a panic.
    const Object &object() const;
    Object take_object();
    // The error of a failed read; asking a successful one is a panic.
    const ReadError &error() const;

  private:
    ReadResult() = default;

    bool ok_ = false;
    Object object_;
    ReadError error_{};
};

class Reader {
  public:
    // The text is borrowed for the reader's lifetime; the map holds no reference into it.
    Reader(const std::uint8_t *text, std::size_t length) : text_(text), length_(length) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { release_working_buffer(); }

    // Reads the whole text as one object with whitespace around it. On failure
    // everything built so far has been released; only the error is returned.
    ReadResult read_object();

    // Whether a read ever took storage for its working buffer (for unescaping strings).
    bool has_working_buffer() const { return took_storage_; }
    // Releases the working buffer; safe to call any number of times.
    void release_working_buffer() { scratch_.release(); }

  private:
    const std::uint8_t *text_;
    std::size_t length_;
    rt::String scratch_;
    bool took_storage_ = false;
};

}  // namespace vorn::json
