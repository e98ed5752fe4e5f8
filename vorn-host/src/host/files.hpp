// Whole-file reading for the host's inputs, with errno left for the caller's message.
#pragma once

#include <string>

namespace vorn::host {

// Reads all of `path` into `contents`; false (errno set) when it cannot be opened or read.
bool read_whole_file(const std::string &path, std::string &contents);

}  // namespace vorn::host
