// Solution text: round trips, the documented serialization, and damaged texts.
#include "satisfiability/text/solution_text.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "host/allocator.hpp"
#include "satisfiability/text/base64.hpp"

namespace vorn::satisfiability::text {
namespace {

// Builds texts both through format_solution and by hand from raw bytes, so that the reader is
// tested apart from the writer. The helpers allow a header that disagrees with its entries, which
// format_solution would not produce. Damaged texts are then aimed at one layer at a time: base64,
// zlib, the count, the entries. Each must be refused with an error naming its own fault.
Solution solution_of(std::initializer_list<bool> values) {
    Solution solution;
    for (bool value : values) solution.variables.push_back(value);
    return solution;
}

// The text of an arbitrary byte string, compressed as the format says.
std::string text_of_serialization(const std::string &bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(bytes.data()),
             static_cast<uLong>(bytes.size()));
    packed.resize(size);
    return base64_encode(packed);
}

std::string header(std::uint64_t count) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(count >> (8 * i));
    return bytes;
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char *, const char *> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), std::string(plain));
    }
    // In turn: padding missing, padding one short, a lone digit that holds only 6 bits, a line
    // break, a character of the URL alphabet, data after padding, and padding in front.
    for (const char *bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zg==Zg==", "=Zg="}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}

TEST(SolutionText, RoundTrips) {
    // Taken before the inner block and compared after it, when its solutions and parse results
    // have been destroyed, so a leaked list would show as a difference.
    auto start = host::allocator_stats().live_bytes;
    {
        Solution big;
        // 100000 entries make 100008 serialized bytes, so inflating takes several passes of its
        // 16384-byte chunk.
        for (int i = 0; i < 100000; ++i) big.variables.push_back(i % 3 == 0);
        for (const Solution *solution : {&big}) {
            auto parsed = parse_solution(format_solution(*solution));
            ASSERT_TRUE(parsed.ok()) << parsed.error;
            EXPECT_TRUE(std::equal(parsed.value->variables.begin(), parsed.value->variables.end(),
                                   solution->variables.begin(), solution->variables.end()));
        }
        auto empty = parse_solution(format_solution(Solution{}));
        ASSERT_TRUE(empty.ok()) << empty.error;
        EXPECT_EQ(empty.value->variables.size(), 0u);
    }
    EXPECT_EQ(host::allocator_stats().live_bytes, start);
}

TEST(SolutionText, SerializationIsCountThenOneBytePerVariable) {
    // The length 3 is given because the literal holds a zero byte, at which a plain C string would
    // end.
    auto parsed = parse_solution(text_of_serialization(header(3) + std::string("\1\0\1", 3)));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.value->variables.size(), 3u);
    EXPECT_TRUE(parsed.value->variables[0]);
    EXPECT_FALSE(parsed.value->variables[1]);
    EXPECT_TRUE(parsed.value->variables[2]);
}

TEST(SolutionText, DamagedTextsAreRefused) {
    std::string good = format_solution(solution_of({true, false, true, true}));
    struct Case { std::string text; const char *fault; };
    // Dropping four characters removes one whole base64 group, so the text still decodes and the
    // loss shows only in zlib. With a count of 4 and three entries, 11 bytes stay under the limit
    // of 12 and the length check refuses them; with a count of 2 the limit is 10, so inflating
    // already stops. Both texts with a count of 2^40 stay under the overall limit and are refused
    // by the count check in deserialize.
    const Case cases[] = {
        {"", "zlib stream cut short"},
        {"not base64!", "not padded base64"},
        {good.substr(0, good.size() - 4), "zlib stream cut short"},
        {base64_encode("plainly not zlib"), "not a valid zlib stream"},
        {text_of_serialization("1234"), "shorter than its 8-byte count"},
        {text_of_serialization(header(4) + std::string("\1\0\1", 3)), "but 3 follow"},
        {text_of_serialization(header(2) + std::string("\1\0\1", 3)), "data after the last variable"},
        {text_of_serialization(header(2) + std::string("\1\2", 2)), "variable 2 is byte 2"},
        {text_of_serialization(header(1ull << 40)), "more than 2147483646 variables"},
        {text_of_serialization(header(1ull << 40) + std::string(100000, '\0')), "more than 2147483646 variables"},
    };
    for (const auto &c : cases) {
        auto parsed = parse_solution(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_NE(parsed.error.find(c.fault), std::string::npos) << parsed.error;
        EXPECT_NE(parsed.error.find(solution_expectation), std::string::npos) << parsed.error;
    }
}

TEST(SolutionText, DataAfterTheZlibStreamIsRefused) {
    std::string packed = *base64_decode(format_solution(solution_of({true})));
    // The extra bytes are added between decoding and encoding, so the base64 stays valid and only
    // the zlib step can notice them.
    auto parsed = parse_solution(base64_encode(packed + "xyz"));
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error.find("data after the zlib stream"), std::string::npos) << parsed.error;
}

}  // namespace
}  // namespace vorn::satisfiability::text
