// The operating system's random source (getrandom(2)), for keys that must
// differ between processes.
#pragma once

#include <cstdint>
#include <span>

namespace vorn::rt {

// Fills `bytes` from the kernel's random source, waiting until it is seeded;
// a source that fails is a panic.
void fill_os_random(std::span<std::uint8_t> bytes);

}  // namespace vorn::rt
