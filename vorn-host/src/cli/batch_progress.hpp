// What `vorn batch` shows while it runs: one line rewritten in place on a
// terminal, a plain line every few seconds otherwise, nothing when quiet.
#pragma once

#include <chrono>

#include "executor/campaign_run.hpp"

namespace vorn::cli {

class BatchProgress : public executor::ProgressObserver {
  public:
    enum class Style { terminal, lines, quiet };

    // The style that suits standard error, or quiet.
    static Style style_for_stderr(bool quiet);

    explicit BatchProgress(Style style) : style_(style) {}
    void update(const executor::Progress &progress) override;
    // Clears the terminal line, so that what follows starts on a clean line.
    void finish();

  private:
    Style style_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_line_{};
};

// "412/1000 jobs, 37.2 jobs/s, ETA 16 s; verified 300, no model 100, ..."
std::string describe_progress(const executor::Progress &progress);

}  // namespace vorn::cli
