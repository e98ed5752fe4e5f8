/*
 * Keeps a set of forked worker processes, each joined to the parent by one pipe for job numbers
 * and one for result lines. A worker handles one job at a time: send() marks it busy, and the
 * newline that ends its result makes it idle again. The parent polls the busy workers and collects
 * complete lines, keeping unfinished ones per worker. Closing the job pipe or sending SIGTERM ends
 * a worker, and the parent's death does too. Process groups let a worker take down the programs it
 * started.
 */
#include "executor/worker_pool.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/runner.hpp"

namespace vorn::executor {

namespace {

// Ends the worker with everything it started: the runner's child leads its
// own group, and anything else (an external solver) is in the worker's.
void end_worker(int) {
    // Must come first, since the next line kills this process as well.
    host::kill_running_calls();
    // Process 0 means the caller's own group, which is the worker's because serve() calls setpgid
    // before installing this handler.
    kill(0, SIGKILL);
}

// Continues after short writes and interruptions, so a long result line goes out whole.
bool write_all(int fd, const char *bytes, std::size_t size) {
    while (size > 0) {
        ssize_t got = write(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads exactly `size` bytes; false at end of stream.
bool read_exactly(int fd, char *bytes, std::size_t size) {
    while (size > 0) {
        ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The worker's whole life: set up signals, then answer job numbers until the pipe ends. It leaves
// through _exit, so the parent's exit handlers and destructors do not run here.
[[noreturn]] void serve(pid_t parent, int jobs_fd, int results_fd, WorkerPool::Work &work) {
    // Its own group keeps terminal signals such as Ctrl-C from reaching the worker directly, and
    // gives end_worker a group to kill.
    setpgid(0, 0);
    for (int sig : {SIGINT, SIGHUP, SIGPIPE}) std::signal(sig, SIG_DFL);
    std::signal(SIGTERM, end_worker);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // SIGTERM has been blocked since before the fork. One that arrived meanwhile is delivered
    // here, when the group and the handler are both in place.
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers a parent that ends from now on; if it ended before prctl, the parent
    // id has already changed and the worker must leave by itself.
    if (getppid() != parent) _exit(0);
    std::uint64_t job = 0;
    // Job numbers cross as raw bytes, which suits two ends of the same program on one host. End of
    // stream is the normal way out.
    while (read_exactly(jobs_fd, reinterpret_cast<char *>(&job), sizeof job)) {
        std::string line = work(job) + "\n";
        if (!write_all(results_fd, line.data(), line.size())) _exit(1);
    }
    _exit(0);
}

}  // namespace

WorkerPool::WorkerPool(int count, Work work) {
    workers_.reserve(static_cast<std::size_t>(count));
    try {
        for (int i = 0; i < count; ++i) start(work);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the workers
        // already started are ended here.
        stop();
        throw;
    }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(Work &work) {
    int jobs[2], results[2];
    // Close-on-exec keeps the pipe ends out of programs a worker executes; a leftover write end
    // there would delay the end of stream.
    if (pipe2(jobs, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    if (pipe2(results, O_CLOEXEC) != 0) {
        close(jobs[0]), close(jobs[1]);
        throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    pid_t parent = getpid();
    // Held back until the worker has its own handler: the caller's would not end it.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &before);
    pid_t pid = fork();
    // Restores the mask in the parent, also when fork failed; the child keeps SIGTERM blocked
    // until serve() unblocks it.
    if (pid != 0) sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        int saved = errno;
        close(jobs[0]), close(jobs[1]), close(results[0]), close(results[1]);
        throw std::runtime_error(std::string("cannot start a worker process: ") + std::strerror(saved));
    }
    if (pid == 0) {
        // The other workers' pipes are not this worker's: holding them would hide their end.
        for (const Worker &other : workers_) close(other.jobs_fd), close(other.results_fd);
        // The worker drops the parent's ends. If it kept jobs[1], it would hold its own job pipe
        // open and not see the end of stream.
        close(jobs[1]);
        close(results[0]);
        serve(parent, jobs[0], results[1], work);
    }
    close(jobs[0]);
    close(results[1]);
    // read_results() reads until the pipe is empty, which would block without this flag. The
    // worker's writing end stays blocking.
    fcntl(results[0], F_SETFL, O_NONBLOCK);
    workers_.push_back(Worker{pid, jobs[1], results[0], std::nullopt, {}});
}

std::optional<int> WorkerPool::idle_worker() const {
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        if (!workers_[i].job && workers_[i].pid > 0) return static_cast<int>(i);
    }
    return std::nullopt;
}

// The worker must be idle, as idle_worker() reports it. The job is noted after the write succeeds,
// so busy_ counts jobs that were really handed over.
void WorkerPool::send(int index, std::uint64_t job) {
    Worker &worker = workers_[static_cast<std::size_t>(index)];
    if (!write_all(worker.jobs_fd, reinterpret_cast<const char *>(&job), sizeof job)) {
        throw std::runtime_error("worker process " + std::to_string(worker.pid) + " ended unexpectedly");
    }
    worker.job = job;
    ++busy_;
}

// Drains the pipe and returns true once it is empty for now, or false when it has ended or failed.
// Complete lines become finished entries and the rest stays in partial: after "ab" and then
// "c\nd", the line is "abc" and "d" waits for the next read.
bool WorkerPool::read_results(Worker &worker, std::vector<Finished> &finished) {
    char chunk[1 << 14];
    while (true) {
        ssize_t got = read(worker.results_fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        if (got <= 0) return false;
        worker.partial.append(chunk, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = worker.partial.find('\n')) != std::string::npos) {
            if (!worker.job) throw std::runtime_error("a worker process sent a result it was not asked for");
            // The job number comes from the parent's own note, so it must be copied before the
            // reset below.
            finished.push_back({*worker.job, worker.partial.substr(0, end)});
            worker.partial.erase(0, end + 1);
            worker.job.reset();
            --busy_;
        }
    }
}

std::vector<WorkerPool::Finished> WorkerPool::wait(int timeout_ms) {
    std::vector<pollfd> fds;
    // poll() skips negative descriptors, so idle workers keep their place and fds[i] still belongs
    // to workers_[i].
    for (const Worker &worker : workers_) fds.push_back({worker.job ? worker.results_fd : -1, POLLIN, 0});
    std::vector<Finished> finished;
    int ready = poll(fds.data(), fds.size(), timeout_ms);
    // A timeout and an interrupting signal both give an empty list, which returns control to the
    // caller to check its stop flag.
    if (ready <= 0) return finished;
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // Just busy workers were polled, so an end of stream here normally means a result was
        // lost.
        if (!read_results(workers_[i], finished)) {
            std::string job = workers_[i].job ? " while it ran job " + std::to_string(*workers_[i].job) : "";
            throw std::runtime_error("worker process " + std::to_string(workers_[i].pid) + " ended unexpectedly" + job);
        }
    }
    return finished;
}

// Signals the whole pool before waiting for anyone, so the workers end side by side. Running jobs
// are cut off and not awaited.
void WorkerPool::stop() noexcept {
    for (Worker &worker : workers_) {
        if (worker.jobs_fd >= 0) close(worker.jobs_fd);
        worker.jobs_fd = -1;
        if (worker.pid > 0) kill(worker.pid, SIGTERM);
    }
    for (Worker &worker : workers_) {
        if (worker.pid > 0) {
            // Reaps the worker so that no zombie stays behind, and retries when a signal
            // interrupts the wait.
            while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (worker.jobs_fd >= 0) close(worker.jobs_fd);
        if (worker.results_fd >= 0) close(worker.results_fd);
        // Clears the entry so that a second call, such as the destructor's after an explicit
        // stop(), does not signal or close anything again. This relies on a default Worker holding
        // no live pid or descriptor.
        worker = Worker{};
    }
    busy_ = 0;
}

}  // namespace vorn::executor
