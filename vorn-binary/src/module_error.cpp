// Creation and the table operations of the module's error objects.
#include "module_error.hpp"

#include <new>

#include "runtime/alloc.hpp"

namespace vorn::binary {

namespace {

static_assert(sizeof(vorn_module_error) == 72 && alignof(vorn_module_error) == 8);
static_assert(offsetof(vorn_module_error, backtrace) == 8 && offsetof(vorn_module_error, message) == 56);

const vorn_module_error *as_module_error(const vorn_error_object *error) {
    return reinterpret_cast<const vorn_module_error *>(error);
}

bool is_message_type(vorn_type_id id) { return id.lo == VORN_TYPE_ID_MESSAGE_LO && id.hi == VORN_TYPE_ID_MESSAGE_HI; }

}  // namespace

vorn_error make_module_error(std::string_view message) {
    void *memory = rt::allocate(sizeof(vorn_module_error), alignof(vorn_module_error));
    auto *error = ::new (memory) vorn_module_error{};
    error->vtable = &module_error_vtable;
    error->message = {message.data(), message.size()};
    return reinterpret_cast<vorn_error>(error);
}

void drop_module_error(vorn_error_object *error) noexcept {
    rt::deallocate(error, sizeof(vorn_module_error), alignof(vorn_module_error));
}

vorn_error_view view_module_error(const vorn_error_object *error) noexcept {
    return {as_module_error(error)->message, nullptr};
}

const void *look_up_in_module_error(const vorn_error_object *error, vorn_type_id id) noexcept {
    return is_message_type(id) ? &as_module_error(error)->message : nullptr;
}

// The message is a constant and owns nothing, so whatever was taken out, what
// is left to release is the object's own storage.
void drop_rest_of_module_error(vorn_error_object *error, vorn_type_id /*taken*/) noexcept {
    drop_module_error(error);
}

}  // namespace vorn::binary
