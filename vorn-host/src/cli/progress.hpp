// A one-line progress display on standard error for calls that take a
// while: shown only on a terminal, only after the first second, and erased
// before the result is printed.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vorn::cli {

class ProgressLine {
  public:
    // `what` names the work ("solving"); `bound` is a wall-time limit in seconds, if any.
    ProgressLine(std::string what, std::optional<double> bound);
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // A callback for the runner, or an empty one when standard error is no terminal.
    std::function<void(double)> callback();
    void erase();

  private:
    void show(double seconds);

    std::string what_;
    std::optional<double> bound_;
    bool enabled_;
    bool shown_ = false;
};

}  // namespace vorn::cli
