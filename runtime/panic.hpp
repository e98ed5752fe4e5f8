// Panics: internal failures the code does not handle. A panic writes one
// report line to standard error and unwinds, every frame releasing what it
// holds, up to the entry point's guard, the only place that catches it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::rt {

template <typename T>
struct List;

// The payload carried while a panic unwinds: its message, held on the host's heap.
class Panic {
  public:
    Panic(char *message, std::size_t length) noexcept : message_(message), length_(length) {}
    Panic(Panic &&other) noexcept : message_(other.message_), length_(other.length_) {
        other.message_ = nullptr;
        other.length_ = 0;
    }
    Panic(const Panic &) = delete;
    Panic &operator=(const Panic &) = delete;
    Panic &operator=(Panic &&) = delete;
    ~Panic();

    const char *message() const { return message_ == nullptr ? "" : message_; }
    std::size_t length() const { return length_; }

  private:
    char *message_;
    std::size_t length_;
};

// Reports and raises a panic whose message is printf-formatted; `file` and `line` name the place.
[[noreturn]] void panic_at(const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Raises a panic carrying an already built message; the message passes to the panic.
[[noreturn]] void panic_with(const char *file, int line, List<char> &&message);

// An index at or past the end of a sequence of `length` elements.
[[noreturn]] void index_out_of_range(std::uint64_t index, std::uint64_t length,
                                     const char *file = __builtin_FILE(), int line = __builtin_LINE());

// Ends the process after writing `message` to standard error: for failures that must not unwind.
[[noreturn]] void abort_with(const char *message) noexcept;

}  // namespace vorn::rt

#define VORN_PANIC(...) ::vorn::rt::panic_at(__FILE__, __LINE__, __VA_ARGS__)
