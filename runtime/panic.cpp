/*
 * Builds a panic's message in an allocated buffer, prints the report line and throws the buffer
 * inside a Panic, whose destructor frees it. Both raising functions first refuse to run during
 * another unwinding, then hand their text to one shared step that reports and throws.
 */
#include "runtime/panic.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "runtime/alloc.hpp"
#include "runtime/list.hpp"

namespace vorn::rt {

Panic::~Panic() {
    // A moved-from panic holds null; otherwise the size must match the allocation, terminating
    // zero included.
    if (message_ != nullptr) deallocate(message_, length_ + 1, 1);
}

namespace {

void write_report(const char *file, int line, const char *message, std::size_t length) {
    std::fprintf(stderr, "panicked at %s:%d: %.*s\n", file, line, static_cast<int>(length), message);
}

// A panic raised while another one unwinds cannot be delivered: end the process.
void refuse_nested_panic() {
    // An exception already caught no longer counts, so a handler may itself panic.
    if (std::uncaught_exceptions() > 0) abort_with("panic in a destructor during cleanup");
}

[[noreturn]] void raise(const char *file, int line, char *message, std::size_t length) {
    write_report(file, line, message, length);
    throw Panic(message, length);
}

}  // namespace

void panic_at(const char *file, int line, const char *format, ...) {
    refuse_nested_panic();
    va_list args;
    va_start(args, format);
    // Formatting uses up an argument list, so the measuring pass gets a copy.
    va_list measure;
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::size_t length = needed < 0 ? 0 : static_cast<std::size_t>(needed);
    auto *message = static_cast<char *>(allocate(length + 1, 1));
    if (needed >= 0) std::vsnprintf(message, length + 1, format, args);
    message[length] = '\0';
    va_end(args);
    raise(file, line, message, length);
}

void panic_with(const char *file, int line, List<char> &&text) {
    refuse_nested_panic();
    std::size_t length = text.size();
    // Copied because the destructor frees exactly length + 1 bytes, which the list's capacity need
    // not equal.
    auto *message = static_cast<char *>(allocate(length + 1, 1));
    if (length != 0) std::memcpy(message, text.data(), length);
    message[length] = '\0';
    text.release();
    raise(file, line, message, length);
}

void index_out_of_range(std::uint64_t index, std::uint64_t length, const char *file, int line) {
    panic_at(file, line, "index out of bounds: the len is %llu but the index is %llu",
             static_cast<unsigned long long>(length), static_cast<unsigned long long>(index));
}

void abort_with(const char *message) noexcept {
    std::fprintf(stderr, "%s\n", message);
    // Flushed first, since abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

}  // namespace vorn::rt
