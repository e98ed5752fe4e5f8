// Challenge and SolutionData as JSON: exact output, round trips and refused documents.
#include <gtest/gtest.h>

#include <string>

#include "host/allocator.hpp"
#include "satisfiability/text/challenge_json.hpp"
#include "satisfiability/text/solution_data_json.hpp"

namespace vorn::satisfiability::text {
namespace {

// Checks the JSON forms of Challenge and SolutionData from both sides: the exact text written, and
// what the readers accept or refuse. Round trips compare a parsed record with the one that was
// formatted. Refusals are tables of documents, each paired with a fragment of the fault and with
// the expectation that must follow it. For challenges, live-byte readings also show that both
// successful and failed parses release what they allocated.
const std::string zero_seed(64, '0');

// Adds only the outer braces, so a case can leave out, repeat or misname fields, which the
// formatter would not produce.
std::string challenge_text(const std::string &fields) { return "{" + fields + "}"; }

TEST(ChallengeJson, WritesTheCompactForm) {
    Challenge challenge = Challenge::generate_instance(Seed{}, {3, 1000});
    EXPECT_EQ(format_challenge_json(challenge),
              "{\"seed\":\"" + zero_seed + "\",\"num_variables\":3,\"clauses\":[[1,3,-3],[3,-3,3],[-1,-3,-1]]}");
    // A ratio of 0 gives no clauses; the field must still be written, as an empty array, because
    // the reader requires it.
    EXPECT_EQ(format_challenge_json(Challenge::generate_instance(Seed{}, {3, 0})),
              "{\"seed\":\"" + zero_seed + "\",\"num_variables\":3,\"clauses\":[]}");
}

TEST(ChallengeJson, RoundTripsAGeneratedInstance) {
    auto start = host::allocator_stats().live_bytes;
    {
        Seed seed{};
        // A last byte of 0xFE puts hex letters at the end of the seed, where a reader that stopped
        // early or took only decimal digits would show.
        seed[31] = 0xFE;
        Challenge original = Challenge::generate_instance(seed, {40, 4267});
        auto parsed = parse_challenge_json(format_challenge_json(original));
        // ASSERT leaves the test on failure, so the value below is not read when parsing failed.
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        EXPECT_EQ(parsed.value->seed, original.seed);
        EXPECT_EQ(parsed.value->num_variables, 40u);
        // Equal lengths have to be certain before the loop indexes both lists; 40 x 4267 / 1000 is
        // cut to 170 clauses.
        ASSERT_EQ(parsed.value->clauses.size(), original.clauses.size());
        for (std::size_t k = 0; k < original.clauses.size(); ++k) {
            const Clause &a = original.clauses[k];
            const Clause &b = parsed.value->clauses[k];
            // The form of std::equal with both end iterators also compares the lengths, so a
            // shortened clause counts as different.
            EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "clause " << k;
        }
    }
    EXPECT_EQ(host::allocator_stats().live_bytes, start);
}

TEST(ChallengeJson, AcceptsAnyFieldOrderWhitespaceAndClauseLength) {
    // The clauses come before num_variables here. Their literals can still be checked against it,
    // because the whole document is parsed before any field is examined. One clause is empty, the
    // other has four literals and uses both signs of each variable.
    auto parsed = parse_challenge_json(" { \"clauses\" : [ [ ], [ -2 , 1 , 2 , -1 ] ] ,\n \"num_variables\": 2,"
                                       " \"seed\": \"" + zero_seed + "\" } ");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.value->clauses.size(), 2u);
    EXPECT_EQ(parsed.value->clauses[0].size(), 0u);
    EXPECT_EQ(parsed.value->clauses[1][3], -1);
}

TEST(ChallengeJson, RefusedDocumentsNameTheFaultAndTheExpectation) {
    const std::string seed = "\"seed\":\"" + zero_seed + "\"";
    struct Case { std::string text; const char *fault; const char *expected; };
    // Some documents have more than one fault, and the fragment shows which is reported: "1x" is
    // refused as a name although two fields are missing as well. The large num_variables in the
    // two 32-bit cases makes sure the range check refuses the literal, not the check against the
    // variable count. The last case nests arrays 100000 deep, which the reader must survive and
    // refuse as not being an object.
    const Case cases[] = {
        {"", "parse error", "struct Challenge"},
        {"[1,2]", "a JSON array is not an object", "struct Challenge"},
        {"{\"seed\":", "parse error at line 1, column 9", "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":1"), "missing field `clauses`", "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":1,\"clauses\":[],\"extra\":1"), "unknown field `extra`",
         "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":1,\"clauses\":[],\"num_variables\":1"),
         "duplicate field `num_variables`", "struct Challenge"},
        {challenge_text(seed + ",\"num variables\":1,\"clauses\":[]"), "is not an identifier", "field identifier"},
        {challenge_text(seed + ",\"1x\":1"), "is not an identifier", "field identifier"},
        {challenge_text(seed + ",\"\":1"), "is not an identifier", "field identifier"},
        {challenge_text("\"seed\":\"00\",\"num_variables\":1,\"clauses\":[]"), "expected exactly 64 hex digits",
         "struct Challenge"},
        {challenge_text("\"seed\":7,\"num_variables\":1,\"clauses\":[]"), "field `seed` is not a string",
         "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":-1,\"clauses\":[]"), "not an unsigned 64-bit", "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":1.5,\"clauses\":[]"), "not an unsigned 64-bit", "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":18446744073709551616,\"clauses\":[]"), "not an unsigned 64-bit",
         "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":1,\"clauses\":{}"), "not an array of clauses", "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":1,\"clauses\":[1]"), "clause 1 is not an array", "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":3,\"clauses\":[[1],[2,0]]"), "clause 2, literal 2 is 0",
         "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":3,\"clauses\":[[1,-4]]"), "names variable 4 of only 3",
         "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":3,\"clauses\":[[1.0]]"), "is not an integer", "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":9999999999,\"clauses\":[[2147483648]]"),
         "outside the signed 32-bit range", "struct Challenge"},
        {challenge_text(seed + ",\"num_variables\":9999999999,\"clauses\":[[-2147483649]]"),
         "outside the signed 32-bit range", "struct Challenge"},
        {std::string(100000, '[') + std::string(100000, ']'), "not an object", "struct Challenge"},
    };
    auto start = host::allocator_stats().live_bytes;
    for (const auto &c : cases) {
        auto parsed = parse_challenge_json(c.text);
        // The text is cut to 80 characters because the nested case is 200000 long.
        ASSERT_FALSE(parsed.ok()) << c.text.substr(0, 80);
        EXPECT_NE(parsed.error.find(c.fault), std::string::npos) << parsed.error;
        // Matching "; expected " together with the name ensures that the message has its ending
        // and that it names the right thing.
        EXPECT_NE(parsed.error.find(std::string("; expected ") + c.expected), std::string::npos) << parsed.error;
    }
    EXPECT_EQ(host::allocator_stats().live_bytes, start);
}

TEST(SolutionDataJson, RoundTripsAndConvertsToASolution) {
    // The first and last values are true and the middle ones false, so a lost or shifted entry
    // would show in the text or after conversion.
    SolutionData data{{true, false, false, true}};
    std::string text = format_solution_data_json(data);
    EXPECT_EQ(text, "{\"variables\":[true,false,false,true]}");
    auto parsed = parse_solution_data_json(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.value->variables, data.variables);
    Solution solution = to_solution(*parsed.value);
    // The size must be known to be 4 before entry 3, the value of variable 4, is read.
    ASSERT_EQ(solution.variables.size(), 4u);
    EXPECT_TRUE(solution.variables[3]);
    // Closes the circle: data to text, back to data, to a Solution and to data again.
    EXPECT_EQ(to_solution_data(solution).variables, data.variables);
}

TEST(SolutionDataJson, RefusedDocuments) {
    struct Case { const char *text; const char *fault; const char *expected; };
    // Entries are counted from 1 in messages, so the number in [true,1] is entry 2; numbers are
    // not accepted as Booleans. The hyphen in "vari-ables" makes it no identifier, so the
    // expectation changes from the record to "field identifier".
    const Case cases[] = {
        {"{}", "missing field `variables`", "struct SolutionData"},
        {"{\"variables\":[true,1]}", "entry 2 is not a Boolean", "struct SolutionData"},
        {"{\"variables\":true}", "not an array of Booleans", "struct SolutionData"},
        {"{\"variables\":[],\"x\":0}", "unknown field `x`", "struct SolutionData"},
        {"{\"vari-ables\":[]}", "is not an identifier", "field identifier"},
        {"\"variables\"", "a JSON string is not an object", "struct SolutionData"},
    };
    for (const auto &c : cases) {
        auto parsed = parse_solution_data_json(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_NE(parsed.error.find(c.fault), std::string::npos) << parsed.error;
        EXPECT_NE(parsed.error.find(std::string("; expected ") + c.expected), std::string::npos) << parsed.error;
    }
}

}  // namespace
}  // namespace vorn::satisfiability::text
