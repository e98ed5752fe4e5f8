// Atomic file replacement through a temporary in the same folder.
#include "host/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vorn::host {

namespace {

bool write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// mkstemp creates 0600; a finished output gets the mode a plain create would give.
bool apply_default_mode(int fd) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(fd, 0666 & ~mask) == 0;
}

}  // namespace

bool write_file_atomically(const std::string &path, std::string_view contents, std::string &error) {
    // Same folder as the target, so the rename cannot cross file systems.
    std::vector<char> temporary(path.begin(), path.end());
    const char suffix[] = ".tmp.XXXXXX";
    temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    bool ok = apply_default_mode(fd) && write_all(fd, contents) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) ok = false, saved = errno;
    if (ok && ::rename(temporary.data(), path.c_str()) != 0) ok = false, saved = errno;
    if (!ok) {
        ::unlink(temporary.data());
        error = "cannot write '" + path + "': " + std::strerror(saved);
    }
    return ok;
}

bool write_stdout(std::string_view contents, std::string &error) {
    if (std::fwrite(contents.data(), 1, contents.size(), stdout) != contents.size() || std::fflush(stdout) != 0) {
        error = std::string("cannot write to standard output: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vorn::host
