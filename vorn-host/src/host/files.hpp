// Whole-file reading for the host's inputs, with errno left for the caller's message.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::host {

// Reads all of `path` into `contents`; false (errno set) when it cannot be
// opened or read, and with errno EFBIG once it holds more than `max_bytes`,
// so that an endless input (/dev/zero, a pipe that never closes) cannot fill memory.
bool read_whole_file(const std::string &path, std::string &contents, std::uint64_t max_bytes);

// As read_whole_file, with "-" read from standard input (left open).
bool read_whole_input(const std::string &path, std::string &contents, std::uint64_t max_bytes);

}  // namespace vorn::host
