// fork + pipe: the child's standard output is read back in full by the parent.
#include "child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vorn::metering::test {

namespace {

// Reads until end of file, which comes only once every copy of the pipe's write end is closed.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// _Exit runs no exit handlers or destructors copied from the parent, and flushes no stdio buffer,
// hence the explicit flush.
[[noreturn]] void run_child(int write_end, const std::function<void()> &body) {
    dup2(write_end, STDOUT_FILENO);
    close(write_end);
    body();
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

ChildResult run_in_child(const std::function<void()> &body) {
    // Text still buffered here would be copied by fork and turn up in the child's output too.
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        run_child(fds[1], body);
    }
    close(fds[1]);
    ChildResult result;
    // Drained before waitpid: a child blocked on a full pipe would never exit.
    result.out = read_all(fds[0]);
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.exited = WIFEXITED(wstatus);
    result.status = result.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    return result;
}

}  // namespace vorn::metering::test
