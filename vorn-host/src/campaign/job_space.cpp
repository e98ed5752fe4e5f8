/*
 * Maps a job number back to a grid point or a file path by division and remainder, and parses the
 * shard text that selects a subset of the numbers. The constructor fixes the number of jobs from
 * the axis sizes and job() divides by the same sizes, so the two must change together.
 */
#include "campaign/job_space.hpp"

#include <charconv>
#include <string_view>

#include "campaign/seeds.hpp"

namespace vorn::campaign {

JobSpace::JobSpace(const Campaign &campaign, std::vector<std::string> files)
    : grid_(campaign.grid), files_(std::move(files)) {
    if (grid_) {
        size_ = grid_->num_variables.size() * grid_->clauses_to_variables_ratio.size() * grid_->instances;
    } else {
        size_ = files_.size();
    }
}

Job JobSpace::job(std::uint64_t index) const {
    Job job;
    job.index = index;
    if (!grid_) {
        job.generated = false;
        job.path = files_[index];
        return job;
    }
    std::uint64_t ratios = grid_->clauses_to_variables_ratio.size();
    // With 2 ratios and 3 instances, index 10 gives instance 1 and track 3, which is variables
    // index 1 and ratio index 1.
    job.instance = index % grid_->instances;
    std::uint64_t track = index / grid_->instances;
    job.track.num_variables = grid_->num_variables.at(track / ratios);
    job.track.clauses_to_variables_ratio = static_cast<std::uint32_t>(grid_->clauses_to_variables_ratio.at(track % ratios));
    job.seed = instance_seed(grid_->base_seed, job.track, job.instance);
    return job;
}

std::optional<Shard> Shard::parse(const std::string &text) {
    std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto number_of = [](std::string_view digits) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars stops at the first character that is not a digit, so comparing the end
        // rejects "2x" and the second slash of "1/2/3".
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    };
    auto number = number_of(std::string_view(text).substr(0, slash));
    auto count = number_of(std::string_view(text).substr(slash + 1));
    if (!number || !count || *number < 1 || *number > *count) return std::nullopt;
    return Shard{*number, *count};
}

}  // namespace vorn::campaign
