// Track text: accepted spellings, round trips and malformed texts.
#include "satisfiability/text/track_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn::satisfiability::text {
namespace {

// Runs track texts through parse_track and compares values or error messages. Valid texts cover
// the range limits, either key order and leading zeros. Malformed ones must name both the fault
// and the expected form, and the last test holds those messages to a short, printable line however
// long or odd the input is.
TEST(TrackText, RoundTripsAtTheRangeLimits) {
    for (Track track : {Track{0, 0}, Track{50, 4267}, Track{UINT64_MAX, UINT32_MAX}}) {
        std::string text = format_track(track);
        auto parsed = parse_track(text);
        ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error;
        EXPECT_EQ(parsed.value->num_variables, track.num_variables);
        EXPECT_EQ(parsed.value->clauses_to_variables_ratio, track.clauses_to_variables_ratio);
    }
    // The round trips would pass with the keys in either order, so this fixes the exact spelling
    // that is written.
    EXPECT_EQ(format_track({50, 4267}), "num_variables=50,clauses_to_variables_ratio=4267");
}

TEST(TrackText, KeysInEitherOrderAndLeadingZeros) {
    // A leading zero does not mean octal: "010" is read as 10, not 8.
    auto parsed = parse_track("clauses_to_variables_ratio=0950,num_variables=010");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.value->num_variables, 10u);
    EXPECT_EQ(parsed.value->clauses_to_variables_ratio, 950u);
}

TEST(TrackText, MalformedTextsNameTheFaultAndTheExpectedForm) {
    struct Case { const char *text; const char *fault; };
    // Pairs are split at commas and then at the first '='. An empty text is therefore one empty
    // pair, and a trailing comma adds another. With ';' in place of the comma there is a single
    // pair, whose value "5;clauses_to_variables_ratio=5" is not all digits; "1=2" fails as a value
    // in the same way. The two large numbers are 2^64 and 2^32, each one above its field's
    // maximum.
    const Case cases[] = {
        {"", "empty pair"},
        {"num_variables=5", "missing key clauses_to_variables_ratio"},
        {"clauses_to_variables_ratio=5", "missing key num_variables"},
        {"num_variables=5,clauses_to_variables_ratio=5,", "empty pair"},
        {"num_variables=5,,clauses_to_variables_ratio=5", "empty pair"},
        {"num_variables=5;clauses_to_variables_ratio=5", "is not an unsigned 64-bit"},
        {"num_variables=5,num_variables=6,clauses_to_variables_ratio=5", "given twice"},
        {"num_variables=5,clauses_to_variables_ratio=5,seed=1", "unknown key 'seed'"},
        {"num_variables=5,clause_to_variable_ratio=5", "unknown key"},
        {"num_variables 5,clauses_to_variables_ratio=5", "has no '='"},
        {"num_variables=,clauses_to_variables_ratio=5", "is not an unsigned 64-bit"},
        {"num_variables=-5,clauses_to_variables_ratio=5", "is not an unsigned 64-bit"},
        {"num_variables=+5,clauses_to_variables_ratio=5", "is not an unsigned 64-bit"},
        {"num_variables= 5,clauses_to_variables_ratio=5", "is not an unsigned 64-bit"},
        {"num_variables=5.0,clauses_to_variables_ratio=5", "is not an unsigned 64-bit"},
        {"num_variables=18446744073709551616,clauses_to_variables_ratio=5", "is not an unsigned 64-bit"},
        {"num_variables=5,clauses_to_variables_ratio=4294967296", "is not an unsigned 32-bit"},
        {"num_variables=5,clauses_to_variables_ratio=1=2", "is not an unsigned 32-bit"},
        {"{\"num_variables\":5}", "has no '='"},
    };
    for (const auto &c : cases) {
        auto parsed = parse_track(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_NE(parsed.error.find(c.fault), std::string::npos) << c.text << ": " << parsed.error;
        EXPECT_NE(parsed.error.find("a string of the form 'key=value,key=value'"), std::string::npos) << parsed.error;
    }
}

// A pasted file or a stray control byte must not become a long or raw error line.
TEST(TrackText, ErrorsQuoteAtMostFortyBytesEscaped) {
    const std::string ratio = ",clauses_to_variables_ratio=5";
    // Exactly 40 bytes are quoted whole; the dots after the closing quote appear only from 41 on,
    // and the first two cases below cover both sides.
    const std::string longest(40, 'k'), cut = "'" + longest + "'...";
    struct Case { std::string text; std::string quote; };
    // The first key is 20 MiB long. The explicit length 20 keeps the zero byte at the end of the
    // string with the escape sequence, which would otherwise be lost. In the last case the two
    // bytes of a UTF-8 letter are escaped separately, as are the quote and the backslash, so
    // quoted input cannot be mistaken for the end of the quotation.
    const Case cases[] = {
        {"num_variables=5" + ratio + "," + std::string(20 << 20, 'k') + "=1", "unknown key " + cut + " ("},
        {"num_variables=5" + ratio + "," + longest + "=1", "unknown key '" + longest + "' ("},
        {"num_variables=" + std::string(5000, '9') + ratio, "value '" + std::string(40, '9') + "'... of num_variables"},
        {"num_variables=5" + ratio + "," + std::string(300, 'p'), "pair '" + std::string(40, 'p') + "'... has no '='"},
        {std::string("num_variables=5\x1b[2J\0", 20) + ratio, "value '5\\x1b[2J\\x00' of num_variables"},
        {"num_variables=5" + ratio + ",k\xc3\xa9y'\\=1", "unknown key 'k\\xc3\\xa9y\\x27\\x5c' ("},
    };
    for (const auto &c : cases) {
        auto parsed = parse_track(c.text);
        ASSERT_FALSE(parsed.ok());
        // Only the first 200 bytes are printed, so a failure here does not flood the log with the
        // long input.
        EXPECT_NE(parsed.error.find(c.quote), std::string::npos) << parsed.error.substr(0, 200);
        EXPECT_LT(parsed.error.size(), 200u);
        for (unsigned char byte : parsed.error) EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << parsed.error;
    }
}

}  // namespace
}  // namespace vorn::satisfiability::text
