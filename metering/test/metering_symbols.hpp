// Declarations of the metering runtime's symbols for tests that link it directly.
#pragma once

#include <cstdint>

#include "metering/flush_convention.hpp"

extern "C" {
#define VORN_METERING_EXPORTED(name, type, load) extern type name;
#define VORN_METERING_THREAD_LOCAL(name, type) \
    [[gnu::tls_model("initial-exec")]] extern constinit thread_local type name;
#include "metering/symbols.def"

VORN_METERING_FLUSH_CONVENTION void __commit_tls();
void __check_fuel(int64_t amount);
}
