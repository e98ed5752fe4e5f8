// Runs entry_point (or help) in a child process that loads the module itself,
// so that nothing the module does, at load time or in the call (the
// out-of-fuel exit, a crash, an endless loop, a flood of output, a process
// of its own), can end the host or be taken for success.
//
// One call, waiting for it:
//
//     RunRequest request{.challenge = &record, .fuel = 1'000'000};
//     std::string error;  // set when there was no run: the module could not be loaded
//     RunResult result = run_in_child("build/modules/dpll_backtracking.so", request, error);
//     if (error.empty() && result.outcome == Outcome::out_of_fuel) ...
//
// Many calls at once from one thread: start each, then let wait_for_calls
// poll them all until they are finished.
//
//     std::vector<std::unique_ptr<ChildCall>> calls;  // ChildCall::start(path, request, error)
//     while (any unfinished) wait_for_calls(pointers to the unfinished ones);
//     RunResult result = call->take_result(error);
//
// The parent reads the module's ELF headers before it starts a child, to
// refuse a file that is no module, or one built for another machine, with a
// clear message; it never loads the module itself. Each child runs in a
// process group of its own, which is killed as a whole when the call ends,
// and the parent stops reading as soon as the child has exited, so a process
// the module started cannot hold the host.
//
// The child is forked without exec: the caller must be single-threaded when
// it starts a call (after fork in a multi-threaded process only
// async-signal-safe work is safe, and the child loads a library), and must not
// have loaded the module itself, so that the child starts from the counters'
// load values and every figure belongs to its call alone. ChildCall objects
// may be driven concurrently only from that one thread; the kill-on-parent-
// death of each child is tied to the thread that started it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#include "host/child_protocol.hpp"
#include "host/module.hpp"
#include "vorn/module_abi.h"

namespace vorn::host {

struct RunRequest {
    // Read by the child only: it must stay valid until start() returns.
    const vorn_challenge *challenge = nullptr;
    // Passed byte for byte in a buffer from the shared allocator; nullopt is the absent text.
    std::optional<std::string> hyperparameters;
    std::int64_t fuel = 0;
    // Wall-time bound of the child; nullopt waits for as long as it takes.
    std::optional<std::chrono::milliseconds> timeout;
    // Called a few times a second while the child runs, with the seconds elapsed so far.
    std::function<void(double)> on_progress;
};

enum class Outcome {
    returned_success,
    returned_error,
    out_of_fuel,       // ended with exit status 87 during the call
    killed_by_signal,
    exited_early,      // ended with another exit status before entry_point returned (or while loading)
    timed_out,
};

// A stable lower-case name, as used in the JSON report ("returned_success", ...).
const char *outcome_name(Outcome outcome);

// At most this much of what the module prints is kept: the last bytes, which
// hold the out-of-fuel signature line.
inline constexpr std::size_t module_output_limit = std::size_t{1} << 20;

struct RunResult {
    Outcome outcome = Outcome::exited_early;
    std::string error_message;                  // returned_error: the error's own message
    std::optional<std::uint64_t> printed_signature;  // out_of_fuel: the value on the signature line
    int exit_status = 0;                        // out_of_fuel, exited_early
    int signal = 0;                             // killed_by_signal
    // False when the child ended (or was stopped) before the module was loaded
    // and its exports resolved: a crash or exit of the module's load-time code.
    bool module_loaded = false;
    // entry_point returned, but the module had closed the child's report
    // channel, so its result and counters were lost.
    bool result_lost = false;
    // What the report channel was in the middle of sending when it ended
    // ("a delivery", ...); empty when every message arrived whole.
    std::string cut_short;
    std::uint64_t deliveries = 0;
    std::vector<std::uint8_t> last_delivery;    // empty when there was none
    std::optional<CounterValues> counters;      // absent when the child ended before it could read them
    std::int64_t fuel_budget = 0;
    double wall_seconds = 0;
    std::string module_output;                  // the last module_output_limit bytes the module wrote on standard output
    std::uint64_t module_output_dropped = 0;    // bytes written before those, not kept
};

// The tail of a stream, at most `limit` bytes, and a count of what fell off the front.
class OutputTail {
  public:
    explicit OutputTail(std::size_t limit) : limit_(limit) {}
    void append(const char *bytes, std::size_t size);
    // Moves the kept tail out; `dropped` is then final.
    std::string take();
    std::uint64_t dropped() const { return dropped_; }

  private:
    std::size_t limit_;
    std::string kept_;
    std::uint64_t dropped_ = 0;
};

// One call running in a child. Non-copyable; destroying an unfinished call
// kills its process group and reaps the child.
class ChildCall {
  public:
    using Clock = std::chrono::steady_clock;

    // Checks the module file and starts entry_point in a child; null, with
    // `error` set, when the file fails the check or no child can be started.
    static std::unique_ptr<ChildCall> start(const std::string &module_path, const RunRequest &request,
                                            std::string &error);
    // The same for help, whose child writes to this process's standard output.
    static std::unique_ptr<ChildCall> start_help(const std::string &module_path,
                                                 std::optional<std::chrono::milliseconds> timeout,
                                                 std::string &error);

    ChildCall(const ChildCall &) = delete;
    ChildCall &operator=(const ChildCall &) = delete;
    ~ChildCall();

    // Appends the descriptors to wait on (POLLIN) while unfinished.
    void add_poll_fds(std::vector<pollfd> &fds) const;
    // The longest wait before service() is due again, in milliseconds; -1 for no bound.
    int poll_timeout_ms() const;
    // Reads what has arrived, notices the child's end or its deadline, reports
    // progress. Never blocks, except to reap a child that has been killed.
    void service();
    bool finished() const { return finished_; }
    // Once finished: the result, or `error` set when the child could not load
    // the module (no run; the result is then meaningless).
    RunResult take_result(std::string &error);

    pid_t pid() const { return pid_; }

  private:
    struct Setup;
    explicit ChildCall(const Setup &setup);
    static std::unique_ptr<ChildCall> launch(const std::string &module_path, const RunRequest *request,
                                             std::optional<std::chrono::milliseconds> timeout, std::string &error);

    bool child_has_exited() const;
    void read_available(std::size_t limit);
    void end(bool timed_out);
    void close_fds();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int results_fd_ = -1;
    int output_fd_ = -1;  // -1 for help, which writes straight to standard output
    protocol::Decoder decoder_;
    OutputTail output_{module_output_limit};
    Clock::time_point started_;
    std::optional<Clock::time_point> deadline_;
    std::function<void(double)> on_progress_;
    Clock::time_point next_progress_;
    std::int64_t fuel_budget_ = 0;
    bool finished_ = false;
    bool timed_out_ = false;
    int status_ = 0;
    double wall_seconds_ = 0;
};

// Waits until one of `calls` has something to read, has ended or is due, then
// services every unfinished one. Returns at once when all are finished.
void wait_for_calls(std::span<ChildCall *const> calls);

// Starts one call and waits for it. `error` is set when there was no run: the
// module file failed its check, the child could not be started, or the child
// could not load the module.
RunResult run_in_child(const std::string &module_path, const RunRequest &request, std::string &error);

// Calls the module's help in a child that writes to the caller's standard
// output. The outcome is returned_success when help returned and its output
// was flushed, returned_error when the flush failed, timed_out when it ran
// past `timeout`.
RunResult run_help_in_child(const std::string &module_path, std::optional<std::chrono::milliseconds> timeout,
                            std::string &error);

// Kills the process group of every call of this process that is still
// running. Async-signal-safe: meant for a handler of a signal that ends the host.
void kill_running_calls() noexcept;

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT take every running call's process
// group down before they end the process as they would have (the signal is
// raised again with its default action). Without it a child dies with its
// host, but whatever the module started in the child's group lives on.
// Signals the process ignores stay ignored.
void end_running_calls_on_termination_signals();

}  // namespace vorn::host
