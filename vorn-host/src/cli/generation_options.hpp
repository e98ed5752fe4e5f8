// The --seed and --track pair shared by the verbs that generate an instance,
// checked the same way everywhere: exact seed digits, a well-formed track,
// and an instance that fits in this machine's memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "satisfiability/challenge.hpp"

namespace vorn::cli {

struct GenerationInput {
    satisfiability::Seed seed;
    satisfiability::Track track;
};

// The parsed pair, or nullopt after one usage error line for `verb`; then `status` holds the exit status.
std::optional<GenerationInput> parse_generation_input(std::string_view verb, const std::string &seed,
                                                      const std::string &track, int &status);

}  // namespace vorn::cli
