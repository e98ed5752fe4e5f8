/*
 * Turns snapshots of a running campaign into text on standard error. The style is fixed at
 * construction; update decides by the time since the last output whether a snapshot is shown or
 * dropped, and formats it with describe_progress. finish wipes the line left on a terminal, so it
 * belongs before other output there. shown_ and last_line_ carry the state between calls as plain
 * members, so calls must not overlap.
 */
#include "cli/batch_progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace vorn::cli {

namespace {

// How often a plain line is written when standard error is not a terminal.
constexpr auto line_interval = std::chrono::seconds(10);
// How often the terminal line is redrawn at most.
constexpr auto redraw_interval = std::chrono::milliseconds(200);

// The unit changes at 100 seconds and at 100 minutes: 99 gives "99 s", 180 gives "3 min" and 7200
// gives "2.0 h".
std::string duration_text(double seconds) {
    char text[32];
    if (seconds < 100) std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (seconds < 6000) std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    else std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
    return text;
}

}  // namespace

BatchProgress::Style BatchProgress::style_for_stderr(bool quiet) {
    if (quiet) return Style::quiet;
    return isatty(STDERR_FILENO) ? Style::terminal : Style::lines;
}

std::string describe_progress(const executor::Progress &progress) {
    // Jobs done before this run are left out of the rate. With done 412, done_before 40 and 10
    // seconds elapsed the rate is 37.2; 588 jobs left of 1000 then give an ETA of 16 s.
    std::uint64_t ran = progress.done - progress.done_before;
    double rate = progress.elapsed_seconds > 0 ? static_cast<double>(ran) / progress.elapsed_seconds : 0;
    char head[96];
    std::snprintf(head, sizeof head, "%llu/%llu jobs, %.1f jobs/s", static_cast<unsigned long long>(progress.done),
                  static_cast<unsigned long long>(progress.total), rate);
    std::string text = head;
    if (rate > 0 && progress.done < progress.total) {
        text += ", ETA " + duration_text(static_cast<double>(progress.total - progress.done) / rate);
    }
    std::string counts;
    for (std::size_t i = 0; i < results::outcome_class_count; ++i) {
        auto kind = static_cast<results::OutcomeClass>(i);
        // unreadable is listed only when it occurs; the other classes appear even at zero.
        if (kind == results::OutcomeClass::unreadable && progress.counts[i] == 0) continue;
        counts += (counts.empty() ? "" : ", ") + std::string(results::class_label(kind)) + " " + std::to_string(progress.counts[i]);
    }
    return text + "; " + counts;
}

void BatchProgress::update(const executor::Progress &progress) {
    if (style_ == Style::quiet) return;
    auto now = std::chrono::steady_clock::now();
    if (style_ == Style::lines) {
        // The first line after one interval; the final state is the caller's summary.
        if (last_line_ == std::chrono::steady_clock::time_point{}) last_line_ = now;
        if (now - last_line_ < line_interval || progress.done == progress.total) return;
        std::fprintf(stderr, "vorn batch: %s\n", describe_progress(progress).c_str());
    } else {
        // The first snapshot is drawn at once because shown_ is still false.
        if (shown_ && now - last_line_ < redraw_interval) return;
        // The carriage return and the erase sequence clear the old line first, so a shorter text
        // leaves no remains of a longer one.
        std::fprintf(stderr, "\r\033[K%s", describe_progress(progress).c_str());
    }
    std::fflush(stderr);
    shown_ = true;
    last_line_ = now;
}

void BatchProgress::finish() {
    if (style_ == Style::terminal && shown_) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace vorn::cli
