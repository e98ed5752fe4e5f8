// The one place where panics are caught: a panic under the guard becomes the
// module's error value; any other exception ends the process, because the
// module cannot know what the frame that threw it expected.
#pragma once

#include <string_view>
#include <utility>

#include "module_error.hpp"
#include "runtime/panic.hpp"

namespace vorn::binary {

// The one message of every error the guard returns; nothing of the payload is carried into it.
inline constexpr std::string_view panic_error_message = "Panic occurred calling solve_challenge";

// Turns a caught panic into the error value. Runs inside the handler, where
// nothing may unwind again: a failure here ends the process.
vorn_error error_from_caught_panic(rt::Panic &payload) noexcept;

// The catch clause for exceptions the module did not raise.
[[noreturn]] void refuse_foreign_exception() noexcept;

// Runs `body` (which returns an error value) under the guard.
template <typename Body>
vorn_error under_panic_guard(Body &&body) {
    try {
        return std::forward<Body>(body)();
    } catch (rt::Panic &payload) {
        return error_from_caught_panic(payload);
    } catch (...) {
        refuse_foreign_exception();
    }
}

// Runs `body` where no panic may escape: a panic ends the process.
template <typename Body>
void without_unwinding(Body &&body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        rt::abort_with("panic in a function that cannot unwind");
    }
}

}  // namespace vorn::binary
