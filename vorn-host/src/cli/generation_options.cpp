/*
 * Turns the two option texts into a seed and a track, stopping at the first failure, so a command
 * line wrong in both names only --seed, and status is written only on failure.
 */
#include "cli/generation_options.hpp"

#include "cli/verb.hpp"
#include "host/instance_size.hpp"
#include "satisfiability/text/seed_text.hpp"
#include "satisfiability/text/track_text.hpp"

namespace vorn::cli {

std::optional<GenerationInput> parse_generation_input(std::string_view verb, const std::string &seed_text,
                                                      const std::string &track_text, int &status) {
    namespace text = satisfiability::text;
    auto seed = text::parse_seed_hex(seed_text);
    if (!seed.ok()) {
        status = report_usage_error(verb, "--seed: " + seed.error);
        return std::nullopt;
    }
    auto track = text::parse_track(track_text);
    if (!track.ok()) {
        status = report_usage_error(verb, "--track: " + track.error);
        return std::nullopt;
    }
    // A well-formed track can still be refused here; the size check needs the parsed value, so it
    // has to follow track.ok().
    if (std::string reason = host::instance_too_large(*track.value); !reason.empty()) {
        status = report_usage_error(verb, "--track: " + reason);
        return std::nullopt;
    }
    return GenerationInput{*seed.value, *track.value};
}

}  // namespace vorn::cli
