/* A host written in plain C against include/vorn/module_abi.h alone: it
 * supplies the allocator, drives the real module and checks what comes back.
 * Usage: c_host_test MODULE.so; exit status 0 when every check holds. */
#define _POSIX_C_SOURCE 200112L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorn/module_abi.h"

/* Sum of the sizes of all blocks handed out and not yet released. It is signed, so a release with
   too large a size shows as a negative total instead of wrapping. */
static int64_t live_bytes;
static int failures;

/* A failed check is only counted and the test goes on, so code that would dereference a null
   result has to return by itself afterwards. */
#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

/* ---- the allocator interface the module imports ---- */

void *__vorn_alloc(size_t size, size_t align) {
    /* posix_memalign accepts no alignment below the size of a pointer, so a text buffer asked for
       with alignment 1 gets pointer alignment. The tally takes the size as requested, without any
       rounding. */
    void *block = NULL;
    if (posix_memalign(&block, align < sizeof(void *) ? sizeof(void *) : align, size) != 0) return NULL;
    live_bytes += (int64_t)size;
    return block;
}

void *__vorn_alloc_zeroed(size_t size, size_t align) {
    void *block = __vorn_alloc(size, align);
    if (block != NULL) memset(block, 0, size);
    return block;
}

/* Moves to a fresh block every time. When that allocation fails, the old block stays valid and
   counted, and the caller still owns it. */
void *__vorn_realloc(void *ptr, size_t old_size, size_t align, size_t new_size) {
    void *block = __vorn_alloc(new_size, align);
    if (block == NULL) return NULL;
    /* Copies the smaller size: growing 16 bytes to 64 copies 16, and so does shrinking 64 to 16. */
    memcpy(block, ptr, old_size < new_size ? old_size : new_size);
    __vorn_dealloc(ptr, old_size, align);
    return block;
}

/* free needs only the pointer; the size must equal the one allocated, or the tally is not zero at
   the end. */
void __vorn_dealloc(void *ptr, size_t size, size_t align) {
    (void)align;
    live_bytes -= (int64_t)size;
    free(ptr);
}

void __vorn_alloc_error_handler(size_t size, size_t align) {
    fprintf(stderr, "allocation of %zu bytes at %zu failed\n", size, align);
    abort();
}

/* ---- the solution callback ---- */

typedef struct recorder {
    int deliveries;
    /* Both last_ fields are overwritten by each delivery, so they describe the final one only. */
    uint64_t last_length;
    int last_all_false;
} recorder;

static vorn_error record(void *context, const vorn_solution *solution) {
    recorder *r = (recorder *)context;
    uint64_t i;
    r->deliveries += 1;
    r->last_length = solution->variables.len;
    /* Starts true and is cleared by any nonzero byte, so a solution without variables counts as
       all false. */
    r->last_all_false = 1;
    for (i = 0; i < solution->variables.len; ++i) {
        if (solution->variables.ptr[i] != 0) r->last_all_false = 0;
    }
    return NULL;
}

static const vorn_callback_vtable recorder_vtable = {NULL, sizeof(recorder), 8, NULL, NULL, record};

/* ---- calls ---- */

static vorn_text present_text(const char *text) {
    vorn_text record;
    size_t length = strlen(text);
    /* The buffer comes from the module's own allocator interface because the module releases it,
       using the capacity as its size. The terminator is left out: "{}" gives capacity and length
       2. */
    uint8_t *buffer = (uint8_t *)__vorn_alloc(length, 1);
    memcpy(buffer, text, length);
    record.capacity = length;
    record.data = buffer;
    record.len = length;
    return record;
}

/* Takes ownership of the error and releases it through its table. */
static void expect_panic_error(vorn_error error) {
    const char *expected = "Panic occurred calling solve_challenge";
    vorn_error_view view;
    vorn_type_id message_type = {VORN_TYPE_ID_MESSAGE_LO, VORN_TYPE_ID_MESSAGE_HI};
    const vorn_str *message;
    CHECK(error != NULL);
    if (error == NULL) return;
    view = error->vtable->view(error);
    CHECK(view.message.len == strlen(expected) && memcmp(view.message.ptr, expected, view.message.len) == 0);
    /* The message found may lie inside the error object, so it is read before the drop. */
    message = (const vorn_str *)error->vtable->lookup(error, message_type);
    CHECK(message != NULL && message->len == view.message.len);
    error->vtable->drop(error);
}

int main(int argc, char **argv) {
    void *module;
    vorn_entry_point_fn entry;
    vorn_help_fn help_fn;
    int64_t *fuel;
    int32_t unit_true = 1, unit_false = -1;
    vorn_clause units[2];
    vorn_challenge challenge;
    vorn_text absent = {VORN_TEXT_ABSENT, NULL, 0};
    vorn_text text;
    recorder r;

    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE.so\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW makes an unresolved import fail here rather than in the middle of a call. */
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    *(void **)&entry = dlsym(module, "entry_point");
    *(void **)&help_fn = dlsym(module, "help");
    fuel = (int64_t *)dlsym(module, "__fuel_remaining");
    CHECK(entry != NULL && help_fn != NULL && fuel != NULL);
    /* The pointers are used from here on, so a missing symbol ends the test. */
    if (failures) return 1;
    CHECK(*fuel == 10000);
    *fuel = INT64_MAX / 2;

    /* Two opposite unit clauses: the fallback only, and success. */
    units[0].capacity = 1, units[0].ptr = &unit_true, units[0].len = 1;
    units[1].capacity = 1, units[1].ptr = &unit_false, units[1].len = 1;
    memset(&challenge, 0, sizeof challenge);
    challenge.clauses.capacity = 2, challenge.clauses.ptr = units, challenge.clauses.len = 2;
    challenge.num_variables = 1;
    memset(&r, 0, sizeof r);
    CHECK(entry(&challenge, &r, &recorder_vtable, &absent) == NULL);
    CHECK(r.deliveries == 1 && r.last_length == 1 && r.last_all_false);

    /* No clauses and the text "{}": two deliveries, success, the buffer released. */
    challenge.clauses.capacity = 0, challenge.clauses.ptr = (vorn_clause *)8, challenge.clauses.len = 0;
    challenge.num_variables = 5;
    /* Without this reset the count would go on from the earlier call and reach 3, not 2. */
    memset(&r, 0, sizeof r);
    text = present_text("{}");
    CHECK(entry(&challenge, &r, &recorder_vtable, &text) == NULL);
    CHECK(r.deliveries == 2 && r.last_length == 5 && r.last_all_false);

    /* A malformed text: no delivery, the module's error, the buffer still released. */
    memset(&r, 0, sizeof r);
    text = present_text("{\"key\": tru}");
    expect_panic_error(entry(&challenge, &r, &recorder_vtable, &text));
    CHECK(r.deliveries == 0);

    help_fn();
    /* Checked after the last module call: both text buffers and the error object must have been
       released with their exact sizes. */
    CHECK(live_bytes == 0);
    dlclose(module);
    if (failures == 0) printf("c host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
