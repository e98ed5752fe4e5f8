/* A stand-in module for campaign tests: the instance's number of variables
 * picks what the call does, so that one grid holds every way a call can
 * end. It honours the contract otherwise: it releases the text buffer. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vorn/module_abi.h"
#include "../fixture_error.h"

int64_t __fuel_remaining = 10000;
uint64_t __runtime_signature = 0x1234;
int64_t __curr_memory_usage = 0;
int64_t __total_memory_usage = 0;
int64_t __max_memory_usage = 0;

enum act {
    act_return_error = 1,
    act_crash = 2,
    act_run_out_of_fuel = 3,
    act_hang = 4,
    act_exit_3 = 5,
    act_deliver_slowly = 6,
    act_deliver_nothing = 7,
};

/* Every variable true: a model of any instance whose clauses all hold a positive literal. */
static void deliver_all_true(const vorn_challenge *challenge, void *context, const vorn_callback_vtable *table) {
    vorn_solution solution;
    vorn_error error;
    uint8_t *bytes = (uint8_t *)malloc(challenge->num_variables + 1);
    memset(bytes, 1, challenge->num_variables + 1);
    solution.variables.capacity = challenge->num_variables;
    solution.variables.ptr = bytes;
    solution.variables.len = challenge->num_variables;
    error = table->call(context, &solution);
    if (error != NULL) error->vtable->drop(error);
    free(bytes);
}

vorn_error entry_point(const vorn_challenge *challenge, void *context, const vorn_callback_vtable *table,
                       const vorn_text *text) {
    struct timespec pause = {0, 30 * 1000 * 1000};
    if (text->capacity != VORN_TEXT_ABSENT && text->capacity != 0) __vorn_dealloc((void *)text->data, text->capacity, 1);
    __curr_memory_usage = 0, __total_memory_usage = 64 * (int64_t)challenge->num_variables, __max_memory_usage = 32;
    __fuel_remaining -= 100 * (int64_t)challenge->num_variables;
    switch (challenge->num_variables) {
        case act_return_error: return make_fixture_error("size fixture failed");
        case act_crash: raise(SIGSEGV); break;
        case act_run_out_of_fuel:
            __fuel_remaining = -5;
            printf("\nRuntime signature: %lu\n", (unsigned long)__runtime_signature);
            exit(VORN_OUT_OF_FUEL_STATUS);
        case act_hang:
            for (;;) {
            }
        case act_exit_3: exit(3);
        case act_deliver_slowly: nanosleep(&pause, NULL); break;
        case act_deliver_nothing: return NULL;
        default: break;
    }
    deliver_all_true(challenge, context, table);
    return NULL;
}

void help(void) { printf("size fixture help\n"); }
