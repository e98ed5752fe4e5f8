// Runs the missing jobs of a campaign (or of one shard of it) on a worker
// pool and writes each outcome into the result store as it arrives; the
// open transaction is committed at least every half second, so a killed
// run loses only the jobs that were still running.
#pragma once

#include <csignal>
#include <cstdint>

#include "campaign/job_space.hpp"
#include "executor/run_job.hpp"
#include "results/outcome_class.hpp"
#include "store/result_store.hpp"

namespace vorn::executor {

struct Progress {
    std::uint64_t total = 0;        // jobs of this shard
    std::uint64_t done = 0;         // finished, earlier runs included
    std::uint64_t done_before = 0;  // finished before this run
    results::ClassCounts counts{};  // of every finished job
    double elapsed_seconds = 0;
};

class ProgressObserver {
  public:
    virtual ~ProgressObserver() = default;
    // Called a few times a second and after every batch of results.
    virtual void update(const Progress &progress) = 0;
};

struct RunOutcome {
    bool interrupted = false;
    Progress progress;
};

// `stop` is set by a signal handler; the run then ends after committing what
// has finished. Throws store::StoreError when the database refuses a write
// and std::runtime_error when a job cannot be run; what finished before is
// committed either way.
RunOutcome run_campaign(const campaign::JobSpace &space, const RunSettings &settings, const campaign::Shard &shard,
                        int workers, store::ResultStore &store, ProgressObserver &observer,
                        const volatile std::sig_atomic_t &stop);

}  // namespace vorn::executor
