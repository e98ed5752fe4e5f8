#include "store/run_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn::store {

namespace {

// "PID HOST", so that a refused run can say who holds the lock.
std::string holder_text() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "unknown");
    return std::to_string(::getpid()) + " " + host + "\n";
}

std::string describe_holder(int fd) {
    char text[300] = {};
    ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string holder(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    auto blank = holder.find(' ');
    auto end = holder.find('\n');
    if (blank == std::string::npos || end == std::string::npos || end < blank) return "";
    return " (process " + holder.substr(0, blank) + " on " + holder.substr(blank + 1, end - blank - 1) + ")";
}

// The previous holder removes the file as it ends, so a lock taken on a file
// that is no longer at `path` guards nothing: the caller opens it again.
bool still_at_path(int fd, const std::string &path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

std::string RunLock::path_for(const std::string &database) { return database + ".lock"; }

std::optional<RunLock> RunLock::acquire(const std::string &database, std::string &refused) {
    std::string path = path_for(database);
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            refused = "cannot create the lock file " + path + " of " + database + ": " + std::strerror(errno);
            return std::nullopt;
        }
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;  // from 0, length 0: the whole file
        if (::fcntl(fd, F_SETLK, &whole) != 0) {
            int error = errno;
            bool held = error == EACCES || error == EAGAIN;
            std::string holder = held ? describe_holder(fd) : "";
            ::close(fd);
            refused = held
                          ? database + " is in use by another vorn batch" + holder +
                                "; wait for it to end, or stop it, and run this command again"
                          : "cannot lock " + path + " of " + database + ": " + std::strerror(error);
            return std::nullopt;
        }
        if (!still_at_path(fd, path)) {
            ::close(fd);
            continue;
        }
        std::string holder = holder_text();
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) < 0) {
            // Who holds it is a courtesy for the message; the lock itself is taken.
        }
        return RunLock(std::move(path), fd);
    }
}

RunLock::RunLock(RunLock &&other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

RunLock &RunLock::operator=(RunLock &&other) noexcept {
    if (this == &other) return *this;
    release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
}

RunLock::~RunLock() { release(); }

void RunLock::release() {
    if (fd_ < 0) return;
    // Removed while still held, so that no one locks the file that is going away.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace vorn::store
