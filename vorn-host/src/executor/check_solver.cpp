/*
 * Gets a second verdict on an instance by writing it to a temporary file, forking, and executing
 * the solver on that file. The parent waits for the child, optionally up to a deadline, and turns
 * the wait status into one of three words. The file lives as long as the local object that owns
 * its path, which outlasts the wait, so the solver can read it until it ends. Failures before the
 * solver runs are errors; what happens after the fork shows up as an answer.
 */
#include "executor/check_solver.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/dimacs_writer.hpp"

namespace vorn::executor {

namespace {

bool is_executable_file(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

std::string temporary_folder() {
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A write may take just part of the text or be interrupted by a signal, so it goes on from the
// count written so far.
bool write_all(int fd, const std::string &text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t got = write(fd, text.data() + written, text.size() - written);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        written += static_cast<std::size_t>(got);
    }
    return true;
}

// A temporary file holding the instance; removed when this goes out of scope.
struct InstanceFile {
    // Empty means there is no file to remove.
    std::string path;
    ~InstanceFile() {
        if (!path.empty()) unlink(path.c_str());
    }
};

bool write_instance(const satisfiability::Challenge &challenge, InstanceFile &file, std::string &error) {
    std::string path = temporary_folder() + "/vorn-check-XXXXXX.cnf";
    // The 4 is the length of the ".cnf" suffix; mkstemps replaces the six X's before it in place,
    // so path then holds the real name.
    int fd = mkstemps(path.data(), 4);
    if (fd < 0) {
        error = "cannot create a temporary file in " + temporary_folder() + ": " + std::strerror(errno);
        return false;
    }
    // Set as soon as the file exists, so that the destructor also removes it when the writing
    // below fails.
    file.path = path;
    bool written = write_all(fd, host::format_dimacs(challenge));
    // close() may change errno, so the error of a failed write is kept for the message.
    int saved = errno;
    if (close(fd) != 0 || !written) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
        return false;
    }
    return true;
}

// Runs in the forked child and does not return. If execv fails, status 127 reaches the parent and
// becomes "unknown"; _exit skips the exit handlers and stdio buffers inherited from the parent.
[[noreturn]] void exec_solver(const std::string &program, const std::string &file) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(file.c_str()), nullptr};
    execv(program.c_str(), argv);
    _exit(127);
}

// Waits for `child`; kills it at the deadline. Returns its wait status, or -1 when it was killed for time.
int wait_with_timeout(pid_t child, std::optional<std::chrono::milliseconds> timeout) {
    int status = 0;
    // A pidfd becomes readable when the process ends, which lets poll() wait for the child and the
    // deadline together. Without a timeout the function goes straight to the blocking wait below.
    int pidfd = timeout ? static_cast<int>(syscall(SYS_pidfd_open, child, 0)) : -1;
    bool timed_out = false;
    if (pidfd >= 0) {
        auto deadline = std::chrono::steady_clock::now() + *timeout;
        while (true) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd wait_for{pidfd, POLLIN, 0};
            // The cap keeps the value within an int. A longer wait, or one broken by a signal,
            // goes round the loop with the remaining time worked out afresh.
            int ready = poll(&wait_for, 1, static_cast<int>(left > 1 << 30 ? 1 << 30 : left));
            if (ready > 0) break;
        }
        // Zero means the child is still running. If it has ended instead, this call reaps it, and
        // the waitpid below fails with ECHILD and leaves status as it is.
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL);
            timed_out = true;
        }
        close(pidfd);
    }
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return timed_out ? -1 : status;
}

}  // namespace

std::string find_program(const std::string &name) {
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : "";
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry count, which stands for the current folder. For "/a:" the
    // loop tries "/a/" plus the name, then "./" plus the name at start 3, and ends at start 4.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

bool run_check_solver(const std::string &program, const satisfiability::Challenge &challenge,
                      std::optional<std::chrono::milliseconds> timeout, CheckAnswer &answer, std::string &error) {
    InstanceFile file;
    if (!write_instance(challenge, file, error)) return false;
    pid_t child = fork();
    if (child < 0) {
        error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        return false;
    }
    if (child == 0) exec_solver(program, file.path);
    int status = wait_with_timeout(child, timeout);
    // The default covers a killed child, a signal and other exit statuses. The test for status >=
    // 0 keeps the -1 of a timeout away from the wait macros.
    answer = "unknown";
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 10) answer = "satisfiable";
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 20) answer = "unsatisfiable";
    return true;
}

}  // namespace vorn::executor
