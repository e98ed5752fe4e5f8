/*
 * Drives a campaign from one parent process: a cursor over the result store yields the job numbers
 * still missing, a pool of worker processes runs them, and the parent alone decodes their messages
 * and adds the rows. The loop fills idle workers, waits for results, records them, commits when a
 * batch has grown old enough and reports progress. The wait is cut short when a commit falls due,
 * so the commit bound holds even if no further result arrives. Stopping and failing both leave
 * through a commit, except when the store itself raised the error.
 */
#include "executor/campaign_run.hpp"

#include <chrono>
#include <stdexcept>

#include "executor/result_message.hpp"
#include "executor/worker_pool.hpp"

namespace vorn::executor {

namespace {

using Clock = std::chrono::steady_clock;

// No finished result waits longer than this for its commit.
constexpr auto commit_interval = std::chrono::milliseconds(500);
constexpr int progress_interval_ms = 250;
// Job numbers looked up in the store at a time, per shard step.
constexpr std::uint64_t lookup_window = 4096;

// The job numbers of a shard that the store does not hold yet, in order,
// looked up a window at a time so that memory does not grow with the campaign.
class MissingJobs {
  public:
    // Positions are campaign-wide job numbers, so total is the size of the whole campaign and not
    // of the shard. With first() at 3 and a count of 100 the cursor visits 3, 103, 203 and so on.
    MissingJobs(store::ResultStore &store, std::uint64_t total, const campaign::Shard &shard)
        : store_(store), total_(total), shard_(shard), next_(shard.first()) {}

    // Moves the cursor to the next job absent from the store and leaves it there, so repeated
    // calls without take() give the same answer. Both lists are walked forward together, which
    // relies on finished_ being in ascending order. Since window_end_ starts at 0, the first call
    // loads a window.
    bool available() {
        while (next_ < total_) {
            if (next_ >= window_end_) load_window();
            while (finished_at_ < finished_.size() && finished_[finished_at_] < next_) ++finished_at_;
            if (finished_at_ < finished_.size() && finished_[finished_at_] == next_) {
                next_ += shard_.count;
                continue;
            }
            return true;
        }
        return false;
    }

    // Call it only after available() has returned true, since it does no check itself. The cursor
    // moves on at once, so a job in flight is not handed out again although the store does not
    // hold it yet.
    std::uint64_t take() {
        std::uint64_t job = next_;
        next_ += shard_.count;
        return job;
    }

  private:
    void load_window() {
        // A window covers lookup_window jobs of this shard: with 100 shards it spans 409600 job
        // numbers, of which 4096 are the shard's own.
        std::uint64_t span = lookup_window * shard_.count;
        // Comparing the remaining distance avoids overflow in next_ + span near the top of the
        // range; next_ < total_ holds here, so the subtraction cannot wrap.
        window_end_ = total_ - next_ > span ? next_ + span : total_;
        finished_ = store_.finished_between(next_, window_end_);
        finished_at_ = 0;
    }

    store::ResultStore &store_;
    std::uint64_t total_;
    campaign::Shard shard_;
    std::uint64_t next_;
    std::uint64_t window_end_ = 0;
    std::vector<std::uint64_t> finished_;
    std::size_t finished_at_ = 0;
};

// Counts the rows of earlier runs, so that done and the class counts carry on from them.
// done_before keeps that starting value while record() raises done.
Progress starting_progress(store::ResultStore &store, std::uint64_t total) {
    Progress progress;
    progress.total = total;
    store.for_each([&](const store::ResultRow &row) {
        ++progress.counts[static_cast<std::size_t>(results::classify(row.outcome))];
        ++progress.done;
    });
    progress.done_before = progress.done;
    return progress;
}

// Runs inside a worker process. A host failure travels back as a message of its own kind, which
// makes record() throw in the parent.
std::string run_one(const campaign::JobSpace &space, const RunSettings &settings, std::uint64_t job) {
    store::ResultRow row;
    std::string error;
    if (!run_job(space.job(job), settings, row, error)) return encode_host_failure(error);
    return encode_result(row);
}

class Run {
  public:
    Run(store::ResultStore &store, ProgressObserver &observer, Progress progress)
        : store_(store), observer_(observer), progress_(progress), started_(Clock::now()) {}

    void record(const WorkerPool::Finished &finished) {
        store::ResultRow row;
        std::string reason;
        if (!decode_message(finished.message, row, reason)) throw std::runtime_error(reason);
        // Must come before add(): the clock of a batch starts with its first row, and later rows
        // must not push the commit back.
        if (store_.pending() == 0) first_pending_ = Clock::now();
        store_.add(row);
        ++progress_.counts[static_cast<std::size_t>(results::classify(row.outcome))];
        ++progress_.done;
    }

    void commit_if_due() {
        if (store_.pending() > 0 && Clock::now() - first_pending_ >= commit_interval) store_.commit();
    }

    // The longest the pool may wait before a commit or a progress report is due. With a first
    // pending row 400 ms old it returns 100, with one 100 ms old it returns 250 rather than 400,
    // and an overdue one gives 0. Rounding up avoids waking just before the deadline and spinning
    // on zero waits.
    int wait_ms() const {
        if (store_.pending() == 0) return progress_interval_ms;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(first_pending_ + commit_interval - Clock::now()).count();
        return left <= 0 ? 0 : left < progress_interval_ms ? static_cast<int>(left) : progress_interval_ms;
    }

    void report() {
        progress_.elapsed_seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        observer_.update(progress_);
    }

    const Progress &progress() const { return progress_; }

  private:
    store::ResultStore &store_;
    ProgressObserver &observer_;
    Progress progress_;
    Clock::time_point started_;
    Clock::time_point first_pending_;
};

}  // namespace

RunOutcome run_campaign(const campaign::JobSpace &space, const RunSettings &settings, const campaign::Shard &shard,
                        int workers, store::ResultStore &store, ProgressObserver &observer,
                        const volatile std::sig_atomic_t &stop) {
    Run run(store, observer, starting_progress(store, shard.size_of(space.size())));
    MissingJobs missing(store, space.size(), shard);
    run.report();
    // Returns before the pool exists, so a finished shard starts no processes.
    if (!missing.available()) return {false, run.progress()};

    WorkerPool pool(workers, [&](std::uint64_t job) { return run_one(space, settings, job); });
    try {
        while (!stop) {
            std::optional<int> idle;
            while ((idle = pool.idle_worker()) && missing.available()) pool.send(*idle, missing.take());
            // No worker is busy after the filling step, so no missing job is left and no result is
            // outstanding.
            if (pool.busy() == 0) break;
            for (const auto &finished : pool.wait(run.wait_ms())) run.record(finished);
            run.commit_if_due();
            run.report();
        }
    } catch (const store::StoreError &) {
        // The store has refused an operation, so its open batch is given up instead of being
        // committed. This handler must stand before the general one, which commits.
        store.abandon();
        throw;
    } catch (...) {
        store.commit();
        throw;
    }
    // Commits before the workers are ended. After a stop request, jobs still running are dropped
    // without a row and count as missing in the next run.
    store.commit();
    pool.stop();
    run.report();
    return {static_cast<bool>(stop), run.progress()};
}

}  // namespace vorn::executor
