// The child-process runner: the child makes the call and streams what it
// sees; the parent reads both pipes until the child ends or its time is up,
// then decodes the exit status.
#include "host/runner.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/allocator.hpp"
#include "host/child_protocol.hpp"

namespace vorn::host {

namespace {

using Clock = std::chrono::steady_clock;

// ---- child side ----

// What the child's exit handler needs: the out-of-fuel stop calls exit()
// from inside the module, and the counters are still worth reporting then.
struct ChildState {
    const Counters *counters = nullptr;
    int result_fd = -1;
};
ChildState child_state;

void send_counters_at_exit() {
    std::fflush(stdout);
    protocol::send_counters(child_state.result_fd, child_state.counters->read());
}

vorn_error deliver(void *context, const vorn_solution *solution) {
    int fd = *static_cast<int *>(context);
    protocol::send_delivery(fd, {solution->variables.ptr, solution->variables.len});
    return nullptr;
}

constexpr vorn_callback_vtable delivery_vtable = {nullptr, sizeof(int), alignof(int), nullptr, nullptr, deliver};

// A present text lives in a buffer of exactly its length from the shared
// allocator, which passes to the module; an empty text has no buffer at all.
vorn_text make_text_record(const std::optional<std::string> &text) {
    if (!text) return {VORN_TEXT_ABSENT, nullptr, 0};
    std::uint8_t *buffer = allocate_shared_buffer(text->size());
    if (buffer == nullptr) return {0, reinterpret_cast<const std::uint8_t *>(1), 0};
    std::memcpy(buffer, text->data(), text->size());
    return {text->size(), buffer, text->size()};
}

void report_error_value(int fd, vorn_error error) {
    if (error == nullptr) {
        protocol::send_result(fd, false, "");
        return;
    }
    vorn_error_view view = error->vtable->view(error);
    protocol::send_result(fd, true, {view.message.ptr, static_cast<std::size_t>(view.message.len)});
    error->vtable->drop(error);
}

[[noreturn]] void run_child(const Module &module, const RunRequest &request, pid_t parent, int result_fd,
                            int output_fd) {
    // A host that dies must not leave a hanging module running behind it;
    // the second test catches a parent that died before the first took hold.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (dup2(output_fd, STDOUT_FILENO) < 0) _exit(127);
    close(output_fd);
    child_state = {&module.counters(), result_fd};
    std::atexit(send_counters_at_exit);

    module.counters().set_fuel(request.fuel);
    vorn_text text = make_text_record(request.hyperparameters);
    int context = result_fd;
    vorn_error error = module.entry_point()(request.challenge, &context, &delivery_vtable, &text);

    report_error_value(result_fd, error);
    protocol::send_counters(result_fd, module.counters().read());
    std::fflush(stdout);
    // _exit: the parent's exit handlers and static destructors are not the child's to run.
    _exit(0);
}

// ---- parent side ----

struct Pipe {
    int read = -1;
    int write = -1;
};

bool open_pipe(Pipe &pipe_ends) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe_ends = {fds[0], fds[1]};
    return true;
}

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Appends what is readable now; false at end of stream or on error.
bool drain(int fd, std::string &into) {
    char chunk[1 << 16];
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Rounded up, so that a wait never ends before the deadline; -1 waits without bound.
int milliseconds_left(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

struct Collected {
    std::string results;
    std::string output;
    bool timed_out = false;
};

// How often a waiting caller hears of the child's progress.
constexpr int progress_interval_ms = 250;

int poll_timeout(std::optional<Clock::time_point> deadline, bool report_progress) {
    int left = milliseconds_left(deadline);
    if (!report_progress) return left;
    return left < 0 || left > progress_interval_ms ? progress_interval_ms : left;
}

// Reads both pipes until both close or the deadline passes.
Collected collect(int result_fd, int output_fd, std::optional<Clock::time_point> deadline,
                  const std::function<void(double)> &on_progress, Clock::time_point started) {
    Collected collected;
    pollfd fds[2] = {{result_fd, POLLIN, 0}, {output_fd, POLLIN, 0}};
    std::string *sinks[2] = {&collected.results, &collected.output};
    int open_count = 2;
    while (open_count > 0) {
        int ready = poll(fds, 2, poll_timeout(deadline, static_cast<bool>(on_progress)));
        if (on_progress) on_progress(std::chrono::duration<double>(Clock::now() - started).count());
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (!deadline || Clock::now() < *deadline) continue;
            collected.timed_out = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (!drain(fds[i].fd, *sinks[i])) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return collected;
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

void decode_exit(int status, const protocol::Received &received, RunResult &result) {
    if (WIFSIGNALED(status)) {
        result.outcome = Outcome::killed_by_signal;
        result.signal = WTERMSIG(status);
        return;
    }
    result.exit_status = WEXITSTATUS(status);
    if (result.exit_status == VORN_OUT_OF_FUEL_STATUS) {
        result.outcome = Outcome::out_of_fuel;
        result.printed_signature = parse_signature_line(result.module_output);
        strip_signature_line(result.module_output);
    } else if (result.exit_status == 0 && received.has_result) {
        result.outcome = received.returned_error ? Outcome::returned_error : Outcome::returned_success;
        result.error_message = received.error_message;
    } else {
        result.outcome = Outcome::exited_early;
    }
}

pid_t wait_for(pid_t child, int &status) {
    pid_t done;
    do {
        done = waitpid(child, &status, 0);
    } while (done < 0 && errno == EINTR);
    return done;
}

// How a child that should have ended with _exit(0) ended.
void decode_plain_exit(int status, RunResult &result) {
    protocol::Received returned;
    returned.has_result = true;
    decode_exit(status, returned, result);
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

RunResult run_in_child(const Module &module, const RunRequest &request, std::string &error) {
    RunResult result;
    result.fuel_budget = request.fuel;
    Pipe results, output;
    if (!open_pipe(results) || !open_pipe(output)) {
        error = std::string("cannot create a pipe for the child: ") + std::strerror(errno);
        close_fd(results.read), close_fd(results.write);
        return result;
    }
    // Whatever the parent buffered must not be written twice, once by each process.
    std::fflush(nullptr);
    auto started = Clock::now();
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        error = std::string("cannot start the child process: ") + std::strerror(errno);
        close_fd(results.read), close_fd(results.write), close_fd(output.read), close_fd(output.write);
        return result;
    }
    if (child == 0) {
        close(results.read);
        close(output.read);
        run_child(module, request, parent, results.write, output.write);
    }
    close_fd(results.write);
    close_fd(output.write);

    std::optional<Clock::time_point> deadline;
    if (request.timeout) deadline = started + *request.timeout;
    Collected collected = collect(results.read, output.read, deadline, request.on_progress, started);
    if (collected.timed_out) kill(child, SIGKILL);
    int status = 0;
    wait_for(child, status);
    result.wall_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    close_fd(results.read);
    close_fd(output.read);

    protocol::Received received = protocol::decode(collected.results);
    result.module_output = std::move(collected.output);
    result.deliveries = received.deliveries;
    result.last_delivery = std::move(received.last_delivery);
    result.counters = received.counters;
    if (collected.timed_out) {
        result.outcome = Outcome::timed_out;
    } else {
        decode_exit(status, received, result);
    }
    return result;
}

}  // namespace vorn::host

namespace vorn::host {

RunResult run_help_in_child(const Module &module, std::string &error) {
    RunResult result;
    std::fflush(nullptr);
    auto started = Clock::now();
    pid_t child = fork();
    if (child < 0) {
        error = std::string("cannot start the child process: ") + std::strerror(errno);
        return result;
    }
    if (child == 0) {
        module.help()();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    wait_for(child, status);
    result.wall_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    decode_plain_exit(status, result);
    return result;
}

}  // namespace vorn::host
