// Whole-file reading through read(2), so that directories and read errors fail with their own errno.
#include "host/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vorn::host {

bool read_whole_file(const std::string &path, std::string &contents) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    contents.clear();
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (got == 0) break;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

}  // namespace vorn::host
