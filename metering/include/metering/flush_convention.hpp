// The calling convention of __commit_tls, shared by its definition and by
// code that calls it by hand: on x86-64 and AArch64 it keeps (nearly) every
// register, so that a caller's return sequence saves nothing around it. The
// pass gives its calls the same convention on the same targets.
#pragma once

#if defined(__x86_64__) || defined(__aarch64__)
#define VORN_METERING_FLUSH_CONVENTION __attribute__((preserve_most))
#else
#define VORN_METERING_FLUSH_CONVENTION
#endif
