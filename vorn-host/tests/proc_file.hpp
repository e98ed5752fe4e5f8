// The text of a file under /proc, read without streams: a process may end
// between the listing of /proc and the read, and then the read fails with
// ESRCH, which a stream's buffer turns into an exception rather than an end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vorn::testing {

// What could be read of `path`: empty when the process is gone.
inline std::string proc_file_text(const std::filesystem::path &path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

} // namespace vorn::testing
