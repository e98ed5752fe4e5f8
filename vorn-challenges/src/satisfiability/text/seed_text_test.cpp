// Seeds as 64 hex digits: round trips and every way to get one wrong.
#include "satisfiability/text/seed_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn::satisfiability::text {
namespace {

// Checks the hex form against a seed whose bytes all differ, so a swapped byte or half-byte would
// show, then feeds the parser texts it must refuse. Upper-casing changes only the letters, and the
// result must parse to the same seed.
TEST(SeedText, ByteZeroComesFirstAndCaseIsFree) {
    Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::string hex = format_seed_hex(seed);
    EXPECT_EQ(hex, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
    EXPECT_EQ(parse_seed_hex(hex).value, seed);
    for (char &c : hex) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(parse_seed_hex(hex).value, seed);
}

TEST(SeedText, RejectsAnythingButSixtyFourHexDigits) {
    const std::string good(64, '0');
    // The first three cases have 0, 63 and 65 characters and fail on length; the other four have
    // exactly 64, so only the digit check can refuse them.
    const std::string cases[] = {
        "",
        good.substr(1),
        good + "0",
        "0x" + good.substr(2),
        " " + good.substr(1),
        good.substr(1) + "g",
        "-" + good.substr(1),
    };
    for (const std::string &text : cases) {
        auto parsed = parse_seed_hex(text);
        EXPECT_FALSE(parsed.ok()) << text;
        EXPECT_NE(parsed.error.find("expected exactly 64 hex digits"), std::string::npos) << parsed.error;
    }
}

}  // namespace
}  // namespace vorn::satisfiability::text
