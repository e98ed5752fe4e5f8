// N single-threaded worker processes, forked once, each running one job at a
// time through the host's child-process runner. The caller stays a single
// thread that hands out job numbers and collects one result line per job:
//
//     WorkerPool pool(4, [&](std::uint64_t job) { return encode_result(run(job)); });
//     pool.send(*pool.idle_worker(), 17);
//     for (const auto &done : pool.wait(250)) store(done.job, done.message);
//
// Workers start from a fork of a caller that has not called the module, so
// each runner child they fork is as clean as one forked by `vorn run`. Each
// leads a process group of its own, so a terminal's interrupt reaches only
// the caller. A worker that is stopped, or whose caller dies, kills the
// process group of the call it runs (host::kill_running_calls) and its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::executor {

class WorkerPool {
  public:
    // Runs in the worker; returns the job's one-line message (no line feed).
    using Work = std::function<std::string(std::uint64_t job)>;

    struct Finished {
        std::uint64_t job;
        std::string message;
    };

    // Throws std::runtime_error when a worker cannot be started.
    WorkerPool(int count, Work work);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int size() const { return static_cast<int>(workers_.size()); }
    int busy() const { return busy_; }
    std::optional<int> idle_worker() const;
    void send(int worker, std::uint64_t job);

    // Waits up to `timeout_ms` (less when a signal arrives) and returns the
    // jobs that finished. Throws std::runtime_error when a worker has died.
    std::vector<Finished> wait(int timeout_ms);

    // Kills every worker (and with it any call it runs) and reaps them.
    void stop() noexcept;

  private:
    struct Worker {
        pid_t pid = -1;
        int jobs_fd = -1;     // the caller writes job numbers here
        int results_fd = -1;  // and reads result lines here
        std::optional<std::uint64_t> job;
        std::string partial;  // bytes of an unfinished line
    };

    void start(Work &work);
    bool read_results(Worker &worker, std::vector<Finished> &finished);

    std::vector<Worker> workers_;
    int busy_ = 0;
};

}  // namespace vorn::executor
