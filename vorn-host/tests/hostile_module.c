/* Modules whose load-time code or help misbehaves, one per definition:
 * HOSTILE_CONSTRUCTOR_CRASH crashes while it is loaded, HOSTILE_CONSTRUCTOR_EXIT
 * ends the loading process with status 0, HOSTILE_HELP_HANG has a help that
 * never returns. Each exports the whole interface, so that only its act sets
 * it apart from a module. */
#include <signal.h>
#include <unistd.h>

#include "vorn/module_abi.h"

int64_t __fuel_remaining = 10000;
uint64_t __runtime_signature = 0x1234;
int64_t __curr_memory_usage = 0;
int64_t __total_memory_usage = 0;
int64_t __max_memory_usage = 0;

#if defined(HOSTILE_CONSTRUCTOR_CRASH)
__attribute__((constructor)) static void crash_at_load(void) { raise(SIGSEGV); }
#elif defined(HOSTILE_CONSTRUCTOR_EXIT)
__attribute__((constructor)) static void exit_at_load(void) { _exit(0); }
#endif

vorn_error entry_point(const vorn_challenge *challenge, void *context, const vorn_callback_vtable *table,
                       const vorn_text *text) {
    (void)challenge, (void)context, (void)table, (void)text;
    return NULL;
}

void help(void) {
#if defined(HOSTILE_HELP_HANG)
    for (;;) pause();
#endif
}
