// Clause count of a track.
#include "satisfiability/clause_count.hpp"

namespace vorn::satisfiability {

std::uint64_t clause_count(const Track &track) {
    // Two separately rounded operations: only a multiply-add could be fused, never a multiply-divide.
    double product = static_cast<double>(track.num_variables) * static_cast<double>(track.clauses_to_variables_ratio);
    double quotient = product / 1000.0;
    constexpr double two_to_64 = 18446744073709551616.0;
    if (quotient >= two_to_64) return UINT64_MAX;
    return static_cast<std::uint64_t>(quotient);  // non-negative, so truncation is the floor
}

}  // namespace vorn::satisfiability
