// The jobs of a campaign, numbered from 0 and computed from their number, so
// that a grid of any size is walked without being built:
//
//     job = (variables index × |ratios| + ratio index) × instances + instance
//
// for a grid, and the position in the file list for files. A shard I/N
// (1 <= I <= N) takes the jobs whose number is I - 1 modulo N.
//
//     JobSpace space(campaign, files);
//     for (std::uint64_t i = shard.first(); i < space.size(); i += shard.count) run(space.job(i));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "campaign/campaign.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::campaign {

struct Job {
    std::uint64_t index = 0;
    bool generated = true;
    // generated:
    satisfiability::Seed seed{};
    satisfiability::Track track;
    std::uint64_t instance = 0;  // within its track
    // from a file:
    std::string path;
};

class JobSpace {
  public:
    // `files` is the expanded file list of a file campaign (file_list.hpp), empty for a grid.
    JobSpace(const Campaign &campaign, std::vector<std::string> files);

    std::uint64_t size() const { return size_; }
    Job job(std::uint64_t index) const;

  private:
    std::optional<Grid> grid_;
    std::vector<std::string> files_;
    std::uint64_t size_ = 0;
};

struct Shard {
    std::uint64_t number = 1;  // from 1 to count
    std::uint64_t count = 1;

    std::uint64_t first() const { return number - 1; }
    bool contains(std::uint64_t job) const { return job % count == number - 1; }
    // How many of `total` jobs fall into this shard.
    std::uint64_t size_of(std::uint64_t total) const { return total > first() ? (total - first() - 1) / count + 1 : 0; }
    std::string to_text() const { return std::to_string(number) + "/" + std::to_string(count); }
    // "I/N" with 1 <= I <= N, decimal; nullopt for anything else.
    static std::optional<Shard> parse(const std::string &text);
};

}  // namespace vorn::campaign
