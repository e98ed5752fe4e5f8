// Everything the module exports with C linkage, and the C functions of its
// error table: each a short forward into C++. The version script lets only
// entry_point, help and the five counters out of the module.
#include "entry.hpp"
#include "module_error.hpp"

extern "C" {

vorn_error entry_point(const vorn_challenge *challenge, void *callback_context,
                       const vorn_callback_vtable *callback_vtable, const vorn_text *hyperparameters) {
    // A host that passes no record at all has passed no text.
    static constexpr vorn_text absent = {VORN_TEXT_ABSENT, nullptr, 0};
    return vorn::binary::run_entry_point(*challenge, callback_context, callback_vtable,
                                         hyperparameters != nullptr ? *hyperparameters : absent);
}

void help(void) { vorn::binary::run_help(); }

static void module_error_drop(vorn_error_object *error) { vorn::binary::drop_module_error(error); }

static vorn_error_view module_error_view(const vorn_error_object *error) {
    return vorn::binary::view_module_error(error);
}

// The object already lives on the heap on its own, so it is its own boxed form.
static vorn_error_object *module_error_into_boxed(vorn_error_object *error) { return error; }

static const void *module_error_lookup(const vorn_error_object *error, vorn_type_id id) {
    return vorn::binary::look_up_in_module_error(error, id);
}

static void module_error_drop_rest(vorn_error_object *error, vorn_type_id taken) {
    vorn::binary::drop_rest_of_module_error(error, taken);
}

}  // extern "C"

namespace vorn::binary {

constinit const vorn_error_vtable module_error_vtable = {
    module_error_drop, module_error_view, module_error_into_boxed, module_error_lookup, module_error_drop_rest,
};

}  // namespace vorn::binary
