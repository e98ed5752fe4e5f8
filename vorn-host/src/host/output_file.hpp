// Writing a whole output file so that it appears complete or not at all:
// the contents go to a temporary file beside it, which is renamed over it.
#pragma once

#include <string>
#include <string_view>

namespace vorn::host {

// Replaces `path` with `contents`. On failure returns false with `error` set
// ("cannot write 'path': reason"); `path` is then untouched and no temporary is left.
bool write_file_atomically(const std::string &path, std::string_view contents, std::string &error);

// Writes `contents` to standard output and flushes it; false with `error` set on failure.
bool write_stdout(std::string_view contents, std::string &error);

}  // namespace vorn::host
