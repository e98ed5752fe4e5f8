// The guard's handlers: what happens once a panic, or something else, was caught.
#include "panic_guard.hpp"

namespace vorn::binary {

vorn_error error_from_caught_panic(rt::Panic &payload) noexcept {
    vorn_error error = nullptr;
    without_unwinding([&] { error = make_module_error(panic_error_message); });
    // The payload is released by the handler's end; its message is not kept.
    (void)payload;
    return error;
}

void refuse_foreign_exception() noexcept {
    rt::abort_with("fatal runtime error: an exception that is not a module panic reached entry_point; aborting");
}

}  // namespace vorn::binary
