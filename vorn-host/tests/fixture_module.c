/* A stand-in module for the host's tests of what a real module rarely does:
 * crash, hang, exit, print, start a process of its own, flood its output,
 * close its descriptors. Byte 0 of the challenge's seed picks the act.
 * It honours the contract otherwise: it releases the text buffer it is given
 * and its errors live on the shared allocator. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn/module_abi.h"
#include "fixture_error.h"

int64_t __fuel_remaining = 10000;
uint64_t __runtime_signature = 0x1234;
int64_t __curr_memory_usage = 0;
int64_t __total_memory_usage = 0;
int64_t __max_memory_usage = 0;

enum act {
    act_return_success,
    act_return_error,
    act_crash,
    act_run_out_of_fuel,
    act_hang,
    act_exit_3,
    act_print_and_succeed,
    act_echo_text,
    act_leave_grandchild,  /* a process that holds every pipe open for a minute */
    act_flood_output,      /* 8 MiB on standard output */
    act_close_descriptors, /* closes all its descriptors, then returns */
    act_cut_delivery,      /* writes half a delivery onto every pipe it holds, then exits 0 */
    act_exit_0,            /* ends the process with status 0 in the middle of the call */
    act_leave_grandchild_and_hang, /* a process of its own, then no return */
};

enum { flood_bytes = 8 << 20 };

static void leave_grandchild(void) {
    if (fork() == 0) {
        sleep(60);
        _exit(0);
    }
}

static void flood_output(void) {
    static char line[1024];
    memset(line, 'x', sizeof line - 1);
    line[sizeof line - 1] = '\n';
    for (int i = 0; i < flood_bytes / (int)sizeof line; ++i) fwrite(line, 1, sizeof line, stdout);
    fputs("last line\n", stdout);
}

static void close_descriptors(void) {
    for (int fd = 0; fd < 1024; ++fd) close(fd);
}

/* A tag, a length of 100 and only 3 of the 100 bytes, on each pipe but standard output. */
static void cut_delivery_short(void) {
    static const unsigned char half[] = {'D', 100, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    struct stat info;
    fflush(stdout);
    for (int fd = 3; fd < 64; ++fd) {
        if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && write(fd, half, sizeof half) < 0) break;
    }
    _exit(0);
}

static void deliver(void *context, const vorn_callback_vtable *table, uint8_t *bytes, uint64_t length) {
    vorn_solution solution;
    vorn_error error;
    solution.variables.capacity = length;
    solution.variables.ptr = bytes;
    solution.variables.len = length;
    error = table->call(context, &solution);
    if (error != NULL) error->vtable->drop(error);
}

static void deliver_all_false(const vorn_challenge *challenge, void *context, const vorn_callback_vtable *table) {
    uint8_t *bytes = (uint8_t *)calloc(challenge->num_variables + 1, 1);
    deliver(context, table, bytes, challenge->num_variables);
    free(bytes);
}

vorn_error entry_point(const vorn_challenge *challenge, void *context, const vorn_callback_vtable *table,
                       const vorn_text *text) {
    int has_buffer = text->capacity != VORN_TEXT_ABSENT && text->capacity != 0;
    __curr_memory_usage = 1, __total_memory_usage = 2, __max_memory_usage = 3;
    __fuel_remaining -= 7;
    if (challenge->seed[0] == act_echo_text) {
        uint8_t absent_marker = 0xff;
        if (text->capacity == VORN_TEXT_ABSENT) deliver(context, table, &absent_marker, 1);
        else deliver(context, table, (uint8_t *)text->data, text->len);
    }
    if (has_buffer) __vorn_dealloc((void *)text->data, text->capacity, 1);
    if (challenge->seed[0] != act_echo_text) deliver_all_false(challenge, context, table);
    switch (challenge->seed[0]) {
        case act_return_error: return make_fixture_error("fixture failed");
        case act_crash: raise(SIGSEGV); break;
        case act_run_out_of_fuel:
            __fuel_remaining = -5;
            printf("\nRuntime signature: %lu\n", (unsigned long)__runtime_signature);
            exit(VORN_OUT_OF_FUEL_STATUS);
        case act_hang:
            for (;;) {
            }
        case act_exit_3: exit(3);
        case act_print_and_succeed: printf("fixture output\n"); break;
        case act_leave_grandchild: leave_grandchild(); break;
        case act_flood_output: flood_output(); break;
        case act_close_descriptors: close_descriptors(); break;
        case act_cut_delivery: cut_delivery_short(); break;
        case act_exit_0: fflush(stdout); _exit(0);
        case act_leave_grandchild_and_hang:
            leave_grandchild();
            for (;;) {
            }
        default: break;
    }
    return NULL;
}

void help(void) { printf("fixture help\n"); }
