// The parent side of the runner: start a child, read its two pipes without
// blocking until it exits or its time is up, take its process group down,
// decode how it ended.
#include "host/runner.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/runner_child.hpp"

namespace vorn::host {

namespace {

using Clock = ChildCall::Clock;

// How often a waiting caller hears of the child's progress.
constexpr auto progress_interval = std::chrono::milliseconds(250);
// Without a pollable process descriptor, how often the child's end is looked for.
constexpr int exit_check_interval_ms = 10;
// What one service() reads from one pipe before it lets the other calls have their turn.
constexpr std::size_t read_quantum = std::size_t{1} << 20;
// What is read after the child ended: more than the largest pipe buffer holds.
constexpr std::size_t final_read_limit = 4 * read_quantum;
// No message of the report channel is longer than the longest delivery a host keeps.
constexpr std::uint64_t max_report_message = std::uint64_t{64} << 20;

// The process groups of the calls still running, for kill_running_calls():
// a fixed table of lock-free slots, since a signal handler reads it. A call
// that finds no free slot still runs; only the cleanup on a signal misses it.
constexpr std::size_t running_group_slots = 1024;
std::atomic<pid_t> running_groups[running_group_slots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void remember_running_group(pid_t group) {
    for (auto &slot : running_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group, std::memory_order_relaxed)) return;
    }
}

void forget_running_group(pid_t group) {
    for (auto &slot : running_groups) {
        pid_t expected = group;
        if (slot.compare_exchange_strong(expected, 0, std::memory_order_relaxed)) return;
    }
}

void end_calls_then_reraise(int signal) {
    int saved_errno = errno;
    kill_running_calls();
    std::signal(signal, SIG_DFL);
    // Blocked while this handler runs; delivered with its default action on return.
    raise(signal);
    errno = saved_errno;
}

struct Pipe {
    int read = -1;
    int write = -1;
};

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool open_pipe(Pipe &pipe_ends) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe_ends = {fds[0], fds[1]};
    return fcntl(pipe_ends.read, F_SETFL, O_NONBLOCK) == 0;
}

// A descriptor that becomes readable when the child ends; -1 where the kernel has none.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

// Reads what `fd` has now, at most `limit` bytes; false at end of stream or on error.
template <typename Sink>
bool drain(int fd, std::size_t limit, Sink &&sink) {
    char chunk[1 << 16];
    for (std::size_t taken = 0; taken < limit;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        if (got <= 0) return false;
        sink(chunk, static_cast<std::size_t>(got));
        taken += static_cast<std::size_t>(got);
    }
    return true;
}

// Rounded up, so that a wait never ends before the deadline.
int milliseconds_until(Clock::time_point when) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The value on the out-of-fuel line "\nRuntime signature: N\n", if the child printed it.
std::optional<std::uint64_t> parse_signature_line(std::string_view output) {
    constexpr std::string_view marker = "Runtime signature: ";
    std::size_t at = output.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string digits;
    for (std::size_t i = at + marker.size(); i < output.size() && output[i] >= '0' && output[i] <= '9'; ++i) {
        digits += output[i];
    }
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    errno = 0;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

// The stop's own line is reported as the printed signature, not as other output.
void strip_signature_line(std::string &output) {
    std::size_t at = output.rfind("\nRuntime signature: ");
    if (at != std::string::npos && output.find('\n', at + 1) == output.size() - 1) output.erase(at);
}

// How a child that loaded the module and got as far as `received` shows ended with `status`.
void decode_exit(int status, const protocol::Received &received, RunResult &result) {
    if (WIFSIGNALED(status)) {
        result.outcome = Outcome::killed_by_signal;
        result.signal = WTERMSIG(status);
        return;
    }
    result.exit_status = WEXITSTATUS(status);
    if (!received.loaded) {
        // Whatever the load-time code exited with, 87 included, no call was made.
        result.outcome = Outcome::exited_early;
    } else if (result.exit_status == VORN_OUT_OF_FUEL_STATUS) {
        result.outcome = Outcome::out_of_fuel;
        result.printed_signature = parse_signature_line(result.module_output);
        strip_signature_line(result.module_output);
    } else if (result.exit_status == 0 && received.has_result) {
        result.outcome = received.returned_error ? Outcome::returned_error : Outcome::returned_success;
        result.error_message = received.error_message;
    } else {
        result.outcome = Outcome::exited_early;
        result.result_lost = result.exit_status == child::result_lost_status && !received.has_result;
    }
}

std::string describe_unfinished(std::optional<protocol::Tag> tag) {
    if (!tag) return "";
    switch (*tag) {
        case protocol::Tag::delivery: return "a delivery";
        case protocol::Tag::result: return "the call's result";
        case protocol::Tag::counters: return "the counters";
        case protocol::Tag::load_failed: return "the loader's error";
        case protocol::Tag::loaded: break;
    }
    return "a message";
}

void wait_for_child(pid_t pid, int &status) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

const char *outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::returned_success: return "returned_success";
        case Outcome::returned_error: return "returned_error";
        case Outcome::out_of_fuel: return "out_of_fuel";
        case Outcome::killed_by_signal: return "killed_by_signal";
        case Outcome::exited_early: return "exited_early";
        case Outcome::timed_out: return "timed_out";
    }
    return "unknown";
}

// ---- OutputTail ----

void OutputTail::append(const char *bytes, std::size_t size) {
    kept_.append(bytes, size);
    // Trimmed in batches, so that each byte is moved a bounded number of times.
    if (kept_.size() > 2 * limit_) {
        std::size_t excess = kept_.size() - limit_;
        kept_.erase(0, excess);
        dropped_ += excess;
    }
}

std::string OutputTail::take() {
    if (kept_.size() > limit_) {
        std::size_t excess = kept_.size() - limit_;
        kept_.erase(0, excess);
        dropped_ += excess;
    }
    return std::move(kept_);
}

// ---- ChildCall ----

struct ChildCall::Setup {
    pid_t pid;
    int pidfd;
    int results_fd;
    int output_fd;
    Clock::time_point started;
    std::optional<std::chrono::milliseconds> timeout;
    const RunRequest *request;
};

ChildCall::ChildCall(const Setup &setup)
    : pid_(setup.pid),
      pidfd_(setup.pidfd),
      results_fd_(setup.results_fd),
      output_fd_(setup.output_fd),
      decoder_(max_report_message),
      started_(setup.started),
      next_progress_(setup.started + progress_interval) {
    if (setup.timeout) deadline_ = started_ + *setup.timeout;
    if (setup.request != nullptr) {
        on_progress_ = setup.request->on_progress;
        fuel_budget_ = setup.request->fuel;
    }
}

std::unique_ptr<ChildCall> ChildCall::start(const std::string &module_path, const RunRequest &request,
                                            std::string &error) {
    return launch(module_path, &request, request.timeout, error);
}

std::unique_ptr<ChildCall> ChildCall::start_help(const std::string &module_path,
                                                 std::optional<std::chrono::milliseconds> timeout,
                                                 std::string &error) {
    return launch(module_path, nullptr, timeout, error);
}

std::unique_ptr<ChildCall> ChildCall::launch(const std::string &module_path, const RunRequest *request,
                                             std::optional<std::chrono::milliseconds> timeout, std::string &error) {
    error = check_module_file(module_path);
    if (!error.empty()) return nullptr;
    Pipe results, output;
    bool with_output = request != nullptr;
    if (!open_pipe(results) || (with_output && !open_pipe(output))) {
        error = std::string("cannot create a pipe for the child: ") + std::strerror(errno);
        close_fd(results.read), close_fd(results.write), close_fd(output.read), close_fd(output.write);
        return nullptr;
    }
    // Whatever the parent buffered must not be written twice, once by each process.
    std::fflush(nullptr);
    auto started = Clock::now();
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start the child process: ") + std::strerror(errno);
        close_fd(results.read), close_fd(results.write), close_fd(output.read), close_fd(output.write);
        return nullptr;
    }
    if (pid == 0) child::run(module_path, request, parent, {results.write, output.write});
    // Set from both sides, so that the group exists whichever runs first.
    setpgid(pid, pid);
    remember_running_group(pid);
    close_fd(results.write);
    close_fd(output.write);
    Setup setup{pid, open_pidfd(pid), results.read, output.read, started, timeout, request};
    return std::unique_ptr<ChildCall>(new ChildCall(setup));
}

ChildCall::~ChildCall() {
    if (!finished_) end(false);
}

void ChildCall::add_poll_fds(std::vector<pollfd> &fds) const {
    if (finished_) return;
    for (int fd : {pidfd_, results_fd_, output_fd_}) {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
}

int ChildCall::poll_timeout_ms() const {
    if (finished_) return 0;
    int wait = pidfd_ >= 0 ? -1 : exit_check_interval_ms;
    auto sooner = [&wait](int ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
    if (deadline_) sooner(milliseconds_until(*deadline_));
    if (on_progress_) sooner(milliseconds_until(next_progress_));
    return wait;
}

bool ChildCall::child_has_exited() const {
    siginfo_t info{};
    // WNOWAIT: the child stays a zombie, so its process group cannot be reused before it is killed.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

void ChildCall::read_available(std::size_t limit) {
    if (results_fd_ >= 0 &&
        !drain(results_fd_, limit, [this](const char *bytes, std::size_t size) { decoder_.feed({bytes, size}); })) {
        close_fd(results_fd_);
    }
    if (output_fd_ >= 0 &&
        !drain(output_fd_, limit, [this](const char *bytes, std::size_t size) { output_.append(bytes, size); })) {
        close_fd(output_fd_);
    }
}

void ChildCall::service() {
    if (finished_) return;
    read_available(read_quantum);
    if (child_has_exited()) return end(false);
    auto now = Clock::now();
    if (deadline_ && now >= *deadline_) return end(true);
    if (on_progress_ && now >= next_progress_) {
        on_progress_(std::chrono::duration<double>(now - started_).count());
        next_progress_ = now + progress_interval;
    }
}

void ChildCall::end(bool timed_out) {
    // The whole group: whatever the module started goes with the child.
    kill(-pid_, SIGKILL);
    if (timed_out) kill(pid_, SIGKILL);
    int status = 0;
    wait_for_child(pid_, status);
    forget_running_group(pid_);
    wall_seconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
    // What the child wrote before it ended is in the pipes; a process of its
    // own that still holds them is dead or dying; the bound is for one that
    // left the group and keeps writing.
    read_available(final_read_limit);
    close_fds();
    status_ = status;
    timed_out_ = timed_out;
    finished_ = true;
}

void ChildCall::close_fds() {
    close_fd(pidfd_);
    close_fd(results_fd_);
    close_fd(output_fd_);
}

RunResult ChildCall::take_result(std::string &error) {
    RunResult result;
    protocol::Received &received = decoder_.received();
    if (received.load_error) {
        error = *received.load_error;
        return result;
    }
    result.fuel_budget = fuel_budget_;
    result.wall_seconds = wall_seconds_;
    result.module_loaded = received.loaded;
    result.module_output = output_.take();
    result.module_output_dropped = output_.dropped();
    result.deliveries = received.deliveries;
    result.last_delivery = std::move(received.last_delivery);
    result.counters = received.counters;
    result.cut_short = describe_unfinished(decoder_.unfinished());
    if (timed_out_) {
        result.outcome = Outcome::timed_out;
    } else {
        decode_exit(status_, received, result);
    }
    return result;
}

void wait_for_calls(std::span<ChildCall *const> calls) {
    std::vector<pollfd> fds;
    int timeout = -1;
    bool any = false;
    for (ChildCall *call : calls) {
        if (call->finished()) continue;
        any = true;
        call->add_poll_fds(fds);
        int wait = call->poll_timeout_ms();
        if (wait >= 0) timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    if (!any) return;
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        // Nothing to wait on can fail only for want of memory; fall back to a short sleep.
        usleep(exit_check_interval_ms * 1000);
    }
    for (ChildCall *call : calls) call->service();
}

namespace {

RunResult wait_for_one(std::unique_ptr<ChildCall> call, std::string &error) {
    if (!call) return {};
    ChildCall *calls[] = {call.get()};
    while (!call->finished()) wait_for_calls(calls);
    return call->take_result(error);
}

}  // namespace

RunResult run_in_child(const std::string &module_path, const RunRequest &request, std::string &error) {
    return wait_for_one(ChildCall::start(module_path, request, error), error);
}

RunResult run_help_in_child(const std::string &module_path, std::optional<std::chrono::milliseconds> timeout,
                            std::string &error) {
    return wait_for_one(ChildCall::start_help(module_path, timeout, error), error);
}

void kill_running_calls() noexcept {
    for (auto &slot : running_groups) {
        pid_t group = slot.load(std::memory_order_relaxed);
        if (group > 0) kill(-group, SIGKILL);
    }
}

void end_running_calls_on_termination_signals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = end_calls_then_reraise;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace vorn::host
