/*
 * Redraws one line on standard error as the callback reports elapsed seconds, with shown_
 * recording whether a line is on screen, so that erase, also run by the destructor, does nothing
 * when there is none.
 */
#include "cli/progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace vorn::cli {

namespace {

// Calls shorter than this finish before a display would help.
constexpr double quiet_seconds = 1.0;

}  // namespace

ProgressLine::ProgressLine(std::string what, std::optional<double> bound)
    : what_(std::move(what)), bound_(bound), enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() { erase(); }

std::function<void(double)> ProgressLine::callback() {
    if (!enabled_) return {};
    // The callback holds this, so it must not be called once the ProgressLine is destroyed.
    return [this](double seconds) { show(seconds); };
}

void ProgressLine::show(double seconds) {
    if (seconds < quiet_seconds) return;
    if (bound_) {
        std::fprintf(stderr, "\r%s: %.1f s of at most %.1f s", what_.c_str(), seconds, *bound_);
    } else {
        std::fprintf(stderr, "\r%s: %.1f s", what_.c_str(), seconds);
    }
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::erase() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace vorn::cli
