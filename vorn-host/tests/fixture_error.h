/* The error value the stand-in modules return: a message on the shared
 * allocator behind the contract's operations table. Static, for inclusion
 * into one module source each. */
#ifndef VORN_TESTS_FIXTURE_ERROR_H
#define VORN_TESTS_FIXTURE_ERROR_H

#include <string.h>

#include "vorn/module_abi.h"

typedef struct fixture_error {
    const vorn_error_vtable *vtable;
    vorn_str message;
} fixture_error;

static void drop_fixture_error(vorn_error_object *error) { __vorn_dealloc(error, sizeof(fixture_error), 8); }

static vorn_error_view view_fixture_error(const vorn_error_object *error) {
    vorn_error_view view;
    view.message = ((const fixture_error *)error)->message;
    view.cause = NULL;
    return view;
}

static const vorn_error_vtable fixture_error_vtable = {drop_fixture_error, view_fixture_error, NULL, NULL, NULL};

/* `message` must outlive the error: a string literal. */
static vorn_error make_fixture_error(const char *message) {
    fixture_error *error = (fixture_error *)__vorn_alloc(sizeof(fixture_error), 8);
    error->vtable = &fixture_error_vtable;
    error->message.ptr = message;
    error->message.len = strlen(message);
    return (vorn_error)error;
}

#endif
