// A Track as text: "num_variables=N,clauses_to_variables_ratio=R".
//
// - Both keys, each exactly once, in either order; a missing, repeated or
//   unknown key is an error (a misspelt key never falls back to a default).
// - Values are unsigned decimal digits only (leading zeros allowed; no sign,
//   no whitespace), within the field's range: 64 bits for num_variables,
//   32 bits for clauses_to_variables_ratio.
// - No whitespace anywhere and no empty pairs: "a=1,,b=2" and a trailing
//   comma are errors.
// format_track writes num_variables first; parse_track(format_track(t)) == t.
#pragma once

#include <string>
#include <string_view>

#include "satisfiability/challenge.hpp"
#include "satisfiability/text/parsed.hpp"

namespace vorn::satisfiability::text {

// What every malformed track text is told it should have been.
inline constexpr std::string_view track_expectation = "a string of the form 'key=value,key=value'";

std::string format_track(const Track &track);
Parsed<Track> parse_track(std::string_view text);

}  // namespace vorn::satisfiability::text
