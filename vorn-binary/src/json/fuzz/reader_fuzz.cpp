// libFuzzer target: arbitrary bytes into the reader. Beyond the sanitizers'
// own checks it requires sorted unique keys, positions inside the text, and
// that the host allocator's live bytes come back to where they were.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/allocator.hpp"
#include "json/reader.hpp"

namespace {

using namespace vorn;

// Reads one input and aborts at the first check that does not hold, so that the fuzzer records the
// input. The entry point notes the live byte count, reads, passes the outcome to check_sorted or
// check_error, and compares the count again at the end.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "reader fuzz check failed: %s\n", what);
    std::abort();
}

void check_sorted(const json::Object &map) {
    const json::Member *previous = nullptr;
    for (const json::Member &member : map) {
        // Zero fails as well, so a repeated key is caught along with a misplaced one.
        if (previous != nullptr && json::compare_keys(previous->key(), member.key()) >= 0) fail("keys out of order");
        // Compares addresses: the lookup must reach this very member, not an equal value.
        if (map.find(member.key()) != &member.value()) fail("find misses a key");
        previous = &member;
        if (member.value().kind() == json::Value::Kind::object) check_sorted(member.value().as_object());
    }
}

void check_error(const json::ReadError &error, const std::uint8_t *data, std::size_t size) {
    if (error.message.size() == 0) fail("empty message");
    json::TextPosition end = json::position_of(data, size);
    if (error.line < 1 || error.line > end.line) fail("line outside the text");
    // The column has a bound only on the last line, the one line whose length `end` gives.
    if (error.line == end.line && error.column > end.column) fail("column past the end");
    vorn::rt::String panic = json::render_panic_message(error);
    if (panic.size() <= error.message.size()) fail("panic message too short");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Taken before the reader exists; the inner block destroys reader, result and map before the
    // counts are compared.
    std::int64_t before = host::allocator_stats().live_bytes;
    {
        json::Reader reader(data, size);
        json::ReadResult result = reader.read_object();
        if (result.ok()) {
            json::Object map = result.take_object();
            check_sorted(map);
        } else {
            check_error(result.error(), data, size);
        }
        reader.release_working_buffer();
        // The second read runs only if a working buffer is still held after the release, and only
        // its success is compared.
        if (reader.has_working_buffer() && reader.read_object().ok() != result.ok()) fail("a second read differs");
    }
    if (host::allocator_stats().live_bytes != before) fail("live bytes did not come back");
    return 0;
}
