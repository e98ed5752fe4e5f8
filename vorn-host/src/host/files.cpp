// Whole-file reading through read(2), so that directories and read errors fail with their own errno.
#include "host/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::host {

namespace {

// Reads `fd` to its end; false (errno set) on a read error or past `max_bytes`.
bool read_to_end(int fd, std::string &contents, std::uint64_t max_bytes) {
    contents.clear();
    // A regular file's size is known: one allocation instead of a doubling string at twice the size.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) <= max_bytes) {
        contents.reserve(static_cast<std::size_t>(status.st_size));
    }
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0 && contents.size() + static_cast<std::size_t>(got) > max_bytes) got = -1, errno = EFBIG;
        if (got < 0) {
            contents.clear();
            return false;
        }
        if (got == 0) return true;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

bool read_whole_file(const std::string &path, std::string &contents, std::uint64_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool read = read_to_end(fd, contents, max_bytes);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return read;
}

bool read_whole_input(const std::string &path, std::string &contents, std::uint64_t max_bytes) {
    if (path == "-") return read_to_end(STDIN_FILENO, contents, max_bytes);
    return read_whole_file(path, contents, max_bytes);
}

}  // namespace vorn::host
