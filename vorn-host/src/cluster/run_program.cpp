/*
 * Forks and execs a program, catching its two output streams through pipes while a third pipe
 * tells whether exec itself worked. The parent closes its write ends, drains both streams, reads
 * the exec pipe and only then waits for the child. Waiting first could hang on a child blocked by
 * a full pipe, and a write end left open in the parent would keep end of file from arriving.
 */
#include "cluster/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn::cluster {

namespace {

// Owns both descriptors; -1 marks a closed end, so the destructor skips what was closed earlier.
struct Pipe {
    int read = -1, write = -1;
    bool open() {
        int fds[2];
        // A successful exec closes these descriptors in the child, which ends the exec pipe
        // without data. The copies dup2 makes do not inherit the flag, so standard output and
        // error stay open.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0], write = fds[1];
        return true;
    }
    static void close_end(int &fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void close_write() { close_end(write); }
    ~Pipe() { close_end(read), close_end(write); }
};

// In the child: the pipes become its standard output and error; a failed
// exec is reported on a third pipe that closes on a successful one.
[[noreturn]] void exec_child(const std::vector<std::string> &arguments, Pipe &out, Pipe &err, Pipe &exec_error) {
    ::dup2(out.write, STDOUT_FILENO);
    ::dup2(err.write, STDERR_FILENO);
    // With an empty standard input the program cannot wait for, or consume, the caller's input.
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Saved at once, since later calls may change errno.
    int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(exec_error.write, &error, sizeof error);
    ::_exit(127);
}

// Reads both streams until the child closes them, without letting either pipe fill up.
void drain(Pipe &out, Pipe &err, ProgramResult &result) {
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    std::string *sinks[2] = {&result.output, &result.errors};
    int open_streams = 2;
    char buffer[4096];
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up sets revents without POLLIN, so any event leads to a read, which then
            // reports end of file.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // poll skips negative descriptors; the Pipe still holds the real one and closes
                // it.
                fds[i].fd = -1, --open_streams;
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(got));
        }
    }
}

}  // namespace

ProgramResult run_program(const std::vector<std::string> &arguments) {
    ProgramResult result;
    Pipe out, err, exec_error;
    if (arguments.empty() || !out.open() || !err.open() || !exec_error.open()) {
        result.errors = arguments.empty() ? "no program given" : std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    pid_t child = ::fork();
    if (child < 0) {
        result.errors = std::string("cannot fork: ") + std::strerror(errno);
        return result;
    }
    if (child == 0) exec_child(arguments, out, err, exec_error);
    out.close_write(), err.close_write(), exec_error.close_write();
    drain(out, err, result);
    int exec_errno = 0;
    // Reads 0 bytes after a successful exec and a whole int after a failed one.
    bool exec_failed = ::read(exec_error.read, &exec_errno, sizeof exec_errno) == sizeof exec_errno;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (exec_failed) {
        result.errors = "cannot run " + arguments[0] + ": " + std::strerror(exec_errno);
        return result;
    }
    result.started = true;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vorn::cluster
