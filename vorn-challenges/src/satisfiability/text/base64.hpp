// Standard base64 (RFC 4648 alphabet, '=' padding) for the Solution text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::satisfiability::text {

std::string base64_encode(std::string_view bytes);
// nullopt unless `text` is padded base64 of the standard alphabet: no whitespace, length a multiple of 4.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vorn::satisfiability::text
