// The module's own error objects: 72 bytes from the allocator interface (the
// table, an all-zero backtrace, a constant message), created when the panic
// guard catches a panic and released by whoever holds them, through the table.
#pragma once

#include <string_view>

#include "vorn/module_abi.h"

namespace vorn::binary {

// The five-entry table of every module error; its entries are the C functions of entry_point.cpp.
extern const vorn_error_vtable module_error_vtable;

// A new error object carrying `message`, which must outlive it (a constant of the module).
vorn_error make_module_error(std::string_view message);

// The table's entries, in C++; each takes an object made by make_module_error.
void drop_module_error(vorn_error_object *error) noexcept;
vorn_error_view view_module_error(const vorn_error_object *error) noexcept;
const void *look_up_in_module_error(const vorn_error_object *error, vorn_type_id id) noexcept;
void drop_rest_of_module_error(vorn_error_object *error, vorn_type_id taken) noexcept;

}  // namespace vorn::binary
