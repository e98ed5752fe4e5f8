/* The binary contract between a vorn module and its host.
 *
 * A host loads the module, supplies the allocator functions below, writes a
 * fuel budget into __fuel_remaining, calls entry_point and reads the counters:
 *
 *     vorn_text none = { VORN_TEXT_ABSENT, 0, 0 };
 *     __fuel_remaining = 1000000;
 *     vorn_error err = entry_point(&challenge, ctx, &callback_vtable, &none);
 *     if (err) { report(err); err->vtable->drop(err); }
 *
 * Every word is 64 bits, little-endian; every list is a 24-byte header of
 * capacity, pointer and length. The file compiles as C99 and as C++.
 */
#ifndef VORN_MODULE_ABI_H
#define VORN_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Allocator interface: supplied by the host, imported by the module ---- */

/* Returns a new block of `size` bytes at `align`, or null; the caller owns it. */
void *__vorn_alloc(size_t size, size_t align);
/* As __vorn_alloc, filled with zeros. */
void *__vorn_alloc_zeroed(size_t size, size_t align);
/* Resizes a block from this interface; on success the old block is gone, on null it stays the caller's. */
void *__vorn_realloc(void *ptr, size_t old_size, size_t align, size_t new_size);
/* Releases a block from this interface, given its current size and its alignment. */
void __vorn_dealloc(void *ptr, size_t size, size_t align);
/* Called when a request that must succeed returned null; never returns. */
#if defined(__cplusplus)
[[noreturn]]
#elif defined(__GNUC__)
__attribute__((noreturn))
#endif
void __vorn_alloc_error_handler(size_t size, size_t align);

/* ---- Records (capacity, pointer, length) ---- */

/* A clause: a list of signed literals; +v is variable v, -v its negation. Owned by the challenge's builder. */
typedef struct vorn_clause {
    uint64_t capacity;
    int32_t *ptr;
    uint64_t len;
} vorn_clause;

/* The clause list of a challenge; its elements are clause headers. Owned by the challenge's builder. */
typedef struct vorn_clause_list {
    uint64_t capacity;
    vorn_clause *ptr;
    uint64_t len;
} vorn_clause_list;

/* One instance, 64 bytes; owned by the host for the whole entry_point call, only read by the module. */
typedef struct vorn_challenge {
    vorn_clause_list clauses; /* offset 0 */
    uint8_t seed[32];         /* offset 24 */
    uint64_t num_variables;   /* offset 56 */
} vorn_challenge;

/* The variables of a solution: one byte per variable, 0 false, 1 true; entry i is variable i + 1. */
typedef struct vorn_bool_list {
    uint64_t capacity;
    uint8_t *ptr;
    uint64_t len;
} vorn_bool_list;

/* One answer, 24 bytes; owned by the module, valid only during the callback call that receives it. */
typedef struct vorn_solution {
    vorn_bool_list variables;
} vorn_solution;

/* ---- Error values ---- */

typedef struct vorn_error_vtable vorn_error_vtable;

/* Every error object starts with its table; the rest of its layout belongs to its creator. */
typedef struct vorn_error_object {
    const vorn_error_vtable *vtable;
} vorn_error_object;

/* An error value: null is success; otherwise its holder releases it exactly once through vtable->drop. */
typedef vorn_error_object *vorn_error;

/* A 128-bit type identity, used to look up a value held by an error object. */
typedef struct vorn_type_id {
    uint64_t lo;
    uint64_t hi;
} vorn_type_id;

/* The identity of the message text (a vorn_str) held by the module's own errors. */
#define VORN_TYPE_ID_MESSAGE_LO 0x766f726e2d6d7367ULL
#define VORN_TYPE_ID_MESSAGE_HI 0x0000000000000001ULL

/* A borrowed UTF-8 text, without terminator; the bytes belong to whatever holds the vorn_str. */
typedef struct vorn_str {
    const char *ptr;
    uint64_t len;
} vorn_str;

/* What an error shows when viewed as an error: its message and the next error of its cause chain. */
typedef struct vorn_error_view {
    vorn_str message;
    const vorn_error_object *cause; /* null at the end of the chain; borrowed from the viewed error */
} vorn_error_view;

/* The five-entry operations table of an error object; it lives as long as the code that created the error.
 * The module's own errors answer: view gives their message and no cause; into_boxed returns the object
 * itself (it already lives on the heap on its own); lookup of the message type gives the address of the
 * object's vorn_str, any other type null; drop_rest releases the object, whose message is a constant. */
struct vorn_error_vtable {
    /* 1. Releases the whole object; the holder must not touch it afterwards. */
    void (*drop)(vorn_error_object *error);
    /* 2. Views the object as an error; the view borrows from the object. */
    vorn_error_view (*view)(const vorn_error_object *error);
    /* 3. Converts the object into a separately owned heap-held error; ownership of `error` passes in, of the result out. */
    vorn_error_object *(*into_boxed)(vorn_error_object *error);
    /* 4. Returns the address of the held value of type `id`, or null; the address borrows from the object. */
    const void *(*lookup)(const vorn_error_object *error, vorn_type_id id);
    /* 5. Releases what is left of the object after the value of type `id` was taken out of it. */
    void (*drop_rest)(vorn_error_object *error, vorn_type_id id);
};

/* The error objects that the module creates: 72 bytes, 8-aligned, taken from the allocator interface. */
typedef struct vorn_module_error {
    const vorn_error_vtable *vtable; /* offset 0 */
    uint64_t backtrace[6];           /* offset 8: optional captured backtrace, all zero when none */
    vorn_str message;                /* offset 56: a constant inside the module */
} vorn_module_error;

/* ---- Solution callback ---- */

/* Six words; owned by the host, which keeps it and the context alive for the whole entry_point call.
 * The module calls slot 5 only and never releases or copies the callback. */
typedef struct vorn_callback_vtable {
    void (*drop)(void *context); /* 0: releases the callback object, or null */
    uint64_t size;               /* 1: size of the callback object */
    uint64_t align;              /* 2: alignment of the callback object */
    void *call_once;             /* 3: call that consumes the object (unused by the module) */
    void *call_mut;              /* 4: call through an exclusive reference (unused by the module) */
    /* 5: called with the context and a solution valid for this call only; a returned error passes to the module. */
    vorn_error (*call)(void *context, const vorn_solution *solution);
} vorn_callback_vtable;

/* ---- Hyperparameter text ---- */

/* The capacity word that marks the text as absent; data and len are then not read. */
#define VORN_TEXT_ABSENT 0x8000000000000000ULL

/* Three words, filled by the caller in its own memory; the buffer it names (capacity bytes, alignment 1,
 * from the allocator interface) passes to the module, which releases it. Capacity 0 means no buffer. */
typedef struct vorn_text {
    uint64_t capacity;
    const uint8_t *data;
    uint64_t len;
} vorn_text;

/* ---- Exported by the module ---- */

/* Runs the solver on `challenge`; returns null or the error "Panic occurred calling solve_challenge".
 * The challenge and the callback stay the caller's and must live for the whole call; the text record
 * stays the caller's but its buffer passes to the module (a null record counts as the absent text);
 * the returned error passes to the caller, who releases it through its table before unloading the
 * module. Does not return when the fuel runs out (exit status 87) or on a fatal error (abort). */
vorn_error entry_point(const vorn_challenge *challenge, void *callback_context,
                       const vorn_callback_vtable *callback_vtable, const vorn_text *hyperparameters);

/* Prints the algorithm's help text on standard output; needs no prior entry_point call. */
void help(void);

typedef vorn_error (*vorn_entry_point_fn)(const vorn_challenge *, void *, const vorn_callback_vtable *,
                                          const vorn_text *);
typedef void (*vorn_help_fn)(void);

/* The counters live in the module for as long as it is loaded; the module never resets them, the host
 * may read and write them between calls. */

/* Fuel budget; the host writes it before a call, each flush lowers it. Loads as 10000. */
extern int64_t __fuel_remaining;
/* Runtime signature; each flush folds into it by exclusive-or. Loads as a nonzero build value. */
extern uint64_t __runtime_signature;
/* Bytes currently held through the allocator interface (may go negative). Loads as 0. */
extern int64_t __curr_memory_usage;
/* Bytes requested in total. Loads as 0. */
extern int64_t __total_memory_usage;
/* Peak of the current count, taken before each request. Loads as 0. */
extern int64_t __max_memory_usage;

/* The out-of-fuel stop ends the process with this status after printing the signature line. */
#define VORN_OUT_OF_FUEL_STATUS 87

#ifdef __cplusplus
}
#endif

#endif /* VORN_MODULE_ABI_H */
