// getrandom(2) may return fewer bytes than asked or be interrupted by a
// signal; both are retried until the request is full.
#include "runtime/os_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "runtime/panic.hpp"

namespace vorn::rt {

void fill_os_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            VORN_PANIC("the operating system's random source failed: %s", std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace vorn::rt
