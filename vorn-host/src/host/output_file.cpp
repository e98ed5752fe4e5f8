// Output targets classified by what is at the path, then replaced through a
// temporary file, rewritten in place, or written directly.
#include "host/output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/text_excerpt.hpp"

namespace vorn::host {

namespace {

// ---- what is at the path ----

// `descriptor`: the path names the very file that standard output or
// standard error already has open (/dev/stdout, /proc/self/fd/2, or the name
// of the file the shell redirected it to).
enum class TargetKind { absent, regular, direct, descriptor };

struct Target {
    std::string path;  // the path to write, symbolic links followed
    TargetKind kind = TargetKind::absent;
    struct stat status {};
    int fd = -1;  // for TargetKind::descriptor
};

std::string folder_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string quoted(const std::string &path) { return excerpt(path, PATH_MAX); }

// Why a file cannot be created at `path`, which does not exist; empty when it can.
std::string why_not_creatable(const std::string &path) {
    std::string folder = folder_of(path);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) return "the folder " + quoted(folder) + " does not exist";
        return "cannot reach the folder " + quoted(folder) + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) return quoted(folder) + " is not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "cannot create a file in the folder " + quoted(folder) + ": " + std::strerror(errno);
    }
    return {};
}

std::string why_not_writable(const struct stat &status) {
    if (S_ISDIR(status.st_mode)) return "it is a folder; give the name of a file";
    if (S_ISBLK(status.st_mode)) return "it is a block device, which is never written as an output";
    if (S_ISSOCK(status.st_mode)) return "it is a socket, not a file";
    return {};
}

// The standard stream (1 or 2) whose open file `status` describes; -1 for none.
int standard_stream_of(const struct stat &status) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open {};
        if (::fstat(fd, &open) == 0 && open.st_dev == status.st_dev && open.st_ino == status.st_ino) return fd;
    }
    return -1;
}

// What the path leads to in the end, when that is something to write to as it
// is: the file a standard stream has open, which is written through the
// stream so that the shell's appending or position holds; or a FIFO or a
// character device, reached through whatever links lead there (among them
// the links of /proc/self/fd to a pipe, which name no path of their own).
std::optional<Target> existing_stream(const std::string &given) {
    Target target{given};
    if (::stat(given.c_str(), &target.status) != 0) return std::nullopt;
    target.fd = standard_stream_of(target.status);
    if (target.fd >= 0) {
        target.kind = TargetKind::descriptor;
        return target;
    }
    if (!S_ISFIFO(target.status.st_mode) && !S_ISCHR(target.status.st_mode)) return std::nullopt;
    target.kind = TargetKind::direct;
    return target;
}

// Follows symbolic links one by one, so that a link to a missing file still
// names the file to create.
std::optional<Target> resolve(const std::string &given, std::string &why) {
    if (given.empty()) return why = "the name is empty", std::nullopt;
    if (given.back() == '/') return why = "the name ends in '/', so it names a folder; give the name of a file", std::nullopt;
    if (std::optional<Target> stream = existing_stream(given)) return stream;
    Target target{given};
    for (int hops = 0; hops <= 40; ++hops) {
        if (name_of(target.path).size() > NAME_MAX) {
            return why = "the name " + excerpt(name_of(target.path)) + " is longer than the " + std::to_string(NAME_MAX) +
                         " bytes a file name may have",
                   std::nullopt;
        }
        if (::lstat(target.path.c_str(), &target.status) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return why = std::strerror(errno), std::nullopt;
            why = why_not_creatable(target.path);
            if (!why.empty()) return std::nullopt;
            target.kind = TargetKind::absent;
            return target;
        }
        if (!S_ISLNK(target.status.st_mode)) {
            why = why_not_writable(target.status);
            if (!why.empty()) return std::nullopt;
            target.kind = S_ISREG(target.status.st_mode) ? TargetKind::regular : TargetKind::direct;
            return target;
        }
        char link[PATH_MAX];
        ssize_t length = ::readlink(target.path.c_str(), link, sizeof link - 1);
        if (length < 0) return why = std::strerror(errno), std::nullopt;
        std::string next(link, static_cast<std::size_t>(length));
        target.path = next.front() == '/' ? next : folder_of(target.path) + "/" + next;
    }
    return why = "it is a loop of symbolic links", std::nullopt;
}

// Root may write anything; a file without any write permission still counts as read-only for it.
bool is_read_only(const Target &target) {
    if (::access(target.path.c_str(), W_OK) != 0) return true;
    return (target.status.st_mode & 0222) == 0;
}

// ---- writing ----

bool write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), std::min<std::size_t>(contents.size(), 1 << 20));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool close_checked(int fd, bool ok) {
    int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

// A FIFO, a character device: nothing to replace, only to write.
bool write_direct(const Target &target, std::string_view contents) {
    int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    return close_checked(fd, write_all(fd, contents));
}

// The signals that end the process while a temporary file exists remove it
// first. The path is recorded before the file is made, with the signals held
// back, so that no moment leaves a temporary unknown to the handler.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
char temporary_path[PATH_MAX + 1];
volatile sig_atomic_t temporary_recorded = 0;

void remove_temporary_and_end(int signal) {
    if (temporary_recorded) ::unlink(temporary_path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : cleanup_signals) sigaddset(&held, signal);
        ::sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_;
};

// A temporary file beside the target, named after it and cut so that its name is never longer than the target's allows.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string &target) {
        std::string name = name_of(target).substr(0, NAME_MAX - 8);
        std::string pattern = folder_of(target) + "/." + name + ".XXXXXX";
        if (pattern.size() > PATH_MAX) {
            errno = ENAMETOOLONG;
            return;
        }
        SignalsHeld held;
        std::memcpy(temporary_path, pattern.c_str(), pattern.size() + 1);
        fd_ = ::mkstemp(temporary_path);
        if (fd_ < 0) return;
        path_ = temporary_path;
        temporary_recorded = 1;
        install_handlers();
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) discard();
    }

    int fd() const { return fd_; }

    // Closes the file and renames it over `target`; false (errno set) when that fails.
    bool commit(const std::string &target) {
        bool ok = close_checked(fd_, true);
        fd_ = -1;
        SignalsHeld held;
        if (ok && ::rename(path_.c_str(), target.c_str()) != 0) return false;
        if (ok) forget();
        return ok;
    }

  private:
    void install_handlers() {
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_end;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(cleanup_signals); ++i) {
            ::sigaction(cleanup_signals[i], nullptr, &previous_[i]);
            // A signal the caller chose to ignore (nohup) stays ignored.
            if (previous_[i].sa_handler != SIG_IGN) ::sigaction(cleanup_signals[i], &action, nullptr);
        }
    }

    void forget() {
        for (std::size_t i = 0; i < std::size(cleanup_signals); ++i) ::sigaction(cleanup_signals[i], &previous_[i], nullptr);
        temporary_recorded = 0;
        path_.clear();
    }

    void discard() {
        SignalsHeld held;
        int saved = errno;
        ::unlink(path_.c_str());
        errno = saved;
        forget();
    }

    int fd_ = -1;
    std::string path_;
    struct sigaction previous_[std::size(cleanup_signals)] {};
};

// The mode of a new file is what a plain create would give; a replaced file keeps its own.
bool apply_mode(int fd, const Target &target) {
    if (target.kind == TargetKind::regular) {
        // Keeping the owner needs privileges; without them the file is the writer's, as with any new file.
        if (::fchown(fd, target.status.st_uid, target.status.st_gid) != 0) (void)::fchown(fd, -1, target.status.st_gid);
        return ::fchmod(fd, target.status.st_mode & 0777) == 0;
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(fd, 0666 & ~mask) == 0;
}

bool replace(const Target &target, std::string_view contents) {
    TemporaryFile temporary(target.path);
    if (temporary.fd() < 0) return false;
    if (!apply_mode(temporary.fd(), target) || !write_all(temporary.fd(), contents) || ::fsync(temporary.fd()) != 0) {
        return false;
    }
    return temporary.commit(target.path);
}

// A file with several names stays one file: its space is reserved before its
// old contents are touched, and the cleanup signals wait until it is whole.
bool rewrite_in_place(const Target &target, std::string_view contents) {
    int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int reserved = contents.empty() ? 0 : ::posix_fallocate(fd, 0, static_cast<off_t>(contents.size()));
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
        ::close(fd);
        errno = reserved;
        return false;
    }
    SignalsHeld held;
    bool ok = write_all(fd, contents) && ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0 && ::fsync(fd) == 0;
    return close_checked(fd, ok);
}

}  // namespace

bool write_output_file(const std::string &path, std::string_view contents, const OutputOptions &options,
                       std::string &error) {
    if (path == "-") return write_stdout(contents, error);
    std::string why;
    std::optional<Target> target = resolve(path, why);
    if (target && target->kind == TargetKind::regular && !options.force && is_read_only(*target)) {
        why = "the file is read-only; give --force to replace it";
        target.reset();
    }
    if (!target) {
        error = "cannot write " + quoted(path) + ": " + why;
        return false;
    }
    bool ok = false;
    if (target->kind == TargetKind::descriptor) {
        if (target->fd == STDOUT_FILENO) return write_stdout(contents, error);
        ok = write_all(target->fd, contents);
    } else if (target->kind == TargetKind::direct) {
        ok = write_direct(*target, contents);
    } else if (target->kind == TargetKind::regular && target->status.st_nlink > 1 && !is_read_only(*target)) {
        ok = rewrite_in_place(*target, contents);
    } else {
        ok = replace(*target, contents);
    }
    if (!ok) error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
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
