// Reading the hyperparameter text, with the releases in the order the host
// can rely on: the reader's working buffer first, then the text buffer.
#include "hyperparameters.hpp"

#include "json/reader.hpp"
#include "runtime/alloc.hpp"
#include "runtime/panic.hpp"

namespace vorn::binary {

namespace {

// The host's text buffer, which passed to the module with the call: released
// exactly once, early on success and by unwinding otherwise.
class TextBuffer {
  public:
    explicit TextBuffer(const vorn_text &text) : data_(text.data), capacity_(text.capacity) {}
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;
    ~TextBuffer() { release(); }

    // Capacity 0 is a text that never had a buffer.
    void release() noexcept {
        if (capacity_ != 0) rt::deallocate(const_cast<std::uint8_t *>(data_), capacity_, 1);
        capacity_ = 0;
    }

  private:
    const std::uint8_t *data_;
    std::uint64_t capacity_;
};

}  // namespace

std::optional<json::Object> read_hyperparameters(const vorn_text &text) {
    if (text.capacity == VORN_TEXT_ABSENT) return std::nullopt;
    TextBuffer buffer(text);
    json::Reader reader(text.data, text.len);
    json::ReadResult result = reader.read_object();
    reader.release_working_buffer();
    // Unwinding from here releases the reader's error, then the text buffer.
    if (!result.ok()) rt::panic_with(__FILE__, __LINE__, json::render_panic_message(result.error()));
    std::optional<json::Object> map(result.take_object());
    buffer.release();
    return map;
}

}  // namespace vorn::binary
