// The reader's outcomes: edge cases, every message of the table with its place,
// line and column rules, and the panic message of a failed read.
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/tests/read_outcome.hpp"

namespace vorn::json {
namespace {

using testing::read_outcome;

// Each row pairs a text with the one-line outcome that describe gives for it. The text is a view,
// so a row holding a zero byte needs the sv suffix to keep its full length; the outcome owns its
// string because one row builds it by concatenation.
struct Case {
    std::string_view text;
    std::string outcome;
};

// Failures are recorded with EXPECT, so a wrong row is reported with its text and the remaining
// rows still run.
void expect_outcomes(std::initializer_list<Case> cases) {
    for (const Case &c : cases) {
        // Starting at -1 means the zero check passes only once read_outcome has stored a real
        // difference.
        std::int64_t leaked = -1;
        EXPECT_EQ(read_outcome(c.text, &leaked), c.outcome) << "text: " << c.text;
        EXPECT_EQ(leaked, 0) << "text: " << c.text;
    }
}

using namespace std::string_view_literals;

// A column counts the bytes consumed since the last line feed. The stray x in "{} x" is consumed
// and reported at 4, while "[]" is rejected at column 0, before its bracket is counted. Without
// its sv suffix the row starting with a zero byte would shrink to an empty text and expect the
// wrong message. A repeated key counts once, hence "OK 1" for two members named a.
TEST(Reader, EdgeCases) {
    expect_outcomes({
        {"{}", "OK 0"},
        {" \t\r\n{} \t\r\n", "OK 0"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
        {"\f{}", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"\v{}", "expected value at line 1 column 1"},
        {"\0{}"sv, "expected value at line 1 column 1"},
        {"{\"b\":1,\"a\":2}", "OK 2"},
        {"{\"a\":1,\"a\":2}", "OK 1"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":[1,]}", "trailing comma at line 1 column 9"},
    });
}

TEST(Reader, TopLevelValuesThatAreNotObjects) {
    // A scalar is read to its end before its type is refused, so "true" reports column 4, and a
    // malformed one such as "tru" or "-" reports its own error instead. An array is refused at its
    // bracket, which is why an unclosed "[" gives the same message as a complete one.
    // 18446744073709551615, the largest unsigned 64-bit value, stays an integer; one more becomes
    // floating point and prints rounded. -1.5e300 prints without an exponent, as -15 and 299
    // zeros.
    expect_outcomes({
        {"  [1, 2]", "invalid type: sequence, expected a map at line 1 column 2"},
        {"[", "invalid type: sequence, expected a map at line 1 column 0"},
        {"\"asd\"", "invalid type: string \"asd\", expected a map at line 1 column 5"},
        {"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected a map at line 1 column 8"},
        {"true", "invalid type: boolean `true`, expected a map at line 1 column 4"},
        {"false ", "invalid type: boolean `false`, expected a map at line 1 column 5"},
        {"null", "invalid type: null, expected a map at line 1 column 4"},
        {"42", "invalid type: integer `42`, expected a map at line 1 column 2"},
        {"-7", "invalid type: integer `-7`, expected a map at line 1 column 2"},
        {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected a map at line 1 column 20"},
        {"-9223372036854775808", "invalid type: integer `-9223372036854775808`, expected a map at line 1 column 20"},
        {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected a map at line 1 column 20"},
        {"-0.1", "invalid type: floating point `-0.1`, expected a map at line 1 column 4"},
        {"1e2", "invalid type: floating point `100.0`, expected a map at line 1 column 3"},
        {"-1.5e300", "invalid type: floating point `-15" + std::string(299, '0') + ".0`, expected a map at line 1 column 8"},
        {"12.5e-10", "invalid type: floating point `0.00000000125`, expected a map at line 1 column 8"},
        {"0.0", "invalid type: floating point `0.0`, expected a map at line 1 column 3"},
        {"-0.0", "invalid type: floating point `-0.0`, expected a map at line 1 column 4"},
        {"3.25", "invalid type: floating point `3.25`, expected a map at line 1 column 4"},
        {"1]", "invalid type: integer `1`, expected a map at line 1 column 1"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nul!", "expected ident at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"-", "invalid number at line 1 column 1"},
        {"x", "expected value at line 1 column 1"},
        {"]", "expected value at line 1 column 1"},
    });
}

// One text per message, each placed where the reader stopped.
TEST(Reader, EveryMessageWithItsPlace) {
    // The place depends on when a fault is noticed. A control character is reported at its own
    // byte, column 7, but the invalid byte 0xFF only at the closing quote, column 8. A number out
    // of range is reported at its last byte: five bytes before the value plus the five of 1e400
    // give column 10. For an end of input, the column equals the length of the text.
    expect_outcomes({
        {"{\"a\":[1", "EOF while parsing a list at line 1 column 7"},
        {"{\"a\":[", "EOF while parsing a list at line 1 column 6"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a", "EOF while parsing a string at line 1 column 3"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\":[1,", "EOF while parsing a value at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":tru}", "expected ident at line 1 column 9"},
        {"{\"a\":nulL}", "expected ident at line 1 column 9"},
        {"{\"a\":+1}", "expected value at line 1 column 6"},
        {"{\"a\":\"\\x\"}", "invalid escape at line 1 column 8"},
        {"{\"a\":01}", "invalid number at line 1 column 7"},
        {"{\"a\":1.}", "invalid number at line 1 column 8"},
        {"{\"a\":1e}", "invalid number at line 1 column 8"},
        {"{\"a\":-}", "invalid number at line 1 column 7"},
        {"{\"a\":1e400}", "number out of range at line 1 column 10"},
        {"{\"a\":-1e400}", "number out of range at line 1 column 11"},
        {"{\"a\":\"\xFF\"}", "invalid unicode code point at line 1 column 8"},
        {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"{\"a\":\"\\uDC00\"}", "lone leading surrogate in hex escape at line 1 column 12"},
        {"{\"a\":\"\\uD800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 18"},
        {"{\"a\":\"\\uD800x\"}", "unexpected end of hex escape at line 1 column 13"},
        {"{\"a\":\"\\uD800\\n\"}", "unexpected end of hex escape at line 1 column 14"},
        {"{\"a\":\"\\u1", "EOF while parsing a string at line 1 column 9"},
        {"{\"a\":\"\\u12\"}", "invalid escape at line 1 column 11"},
        {"{\"a\":1}}", "trailing characters at line 1 column 8"},
    });
}

// The outcome holds only the key count, so these rows prove acceptance, not the values read.
// Unlike 1e400, a number too small for a double is accepted, and so is a huge exponent when the
// digits are zero or the exponent is negative.
TEST(Reader, NumbersOfEveryShapeAreAccepted) {
    expect_outcomes({
        {"{\"a\":0,\"b\":-0,\"c\":0.5,\"d\":-0.0e-0,\"e\":1E+2,\"f\":123e-4}", "OK 6"},
        {"{\"a\":1e-400,\"b\":-1e-400,\"c\":0e99999999999,\"d\":1e-99999999999}", "OK 4"},
        {"{\"a\":123456789012345678901234567890}", "OK 1"},
        {"{\"a\":1.7976931348623157e308,\"b\":4.9e-324}", "OK 2"},
    });
}

// Strings are scanned a word at a time: each byte that ends a plain run, at every
// offset within the first words, is found exactly and placed exactly.
TEST(Reader, StringStopsAreFoundAtEveryOffset) {
    // The bytes follow a run of plain spaces inside a string value. Stops that let the string end
    // carry their closing quote; the control characters need none, since reading fails on them.
    struct Stop {
        std::string bytes;
        std::string outcome;  // with COL for the column of the stop's last byte
    };
    const Stop stops[] = {
        {"\"", "OK 1"},
        {"\\n\"", "OK 1"},
        {"\xc3\xa9\"", "OK 1"},
        {"\x01", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column COL"},
        {"\x1f", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column COL"},
        {"\xff\"", "invalid unicode code point at line 1 column COL"},
    };
    // Offsets 0 to 19 put the stop at each position of two eight-byte words and partway into a
    // third. The filler is a space, 0x20, the lowest byte allowed unescaped and the direct
    // neighbour of the stop 0x1f.
    for (std::size_t before = 0; before < 20; ++before) {
        for (const Stop &stop : stops) {
            std::string text = "{\"a\":\"" + std::string(before, ' ') + stop.bytes + "}";
            std::string expected = stop.outcome;
            std::size_t col = expected.find("COL");
            // Six bytes precede the filler, so the stop's last byte is at 6 + before + its size.
            // With 3 spaces and 0xFF plus a quote, that is 6 + 3 + 2 = 11, the column of the
            // quote.
            if (col != std::string::npos) expected.replace(col, 3, std::to_string(6 + before + stop.bytes.size()));
            std::int64_t leaked = -1;
            EXPECT_EQ(read_outcome(text, &leaked), expected) << before << " bytes before " << stop.bytes;
            EXPECT_EQ(leaked, 0);
        }
    }
}

TEST(Reader, LineAndColumnCountLineFeedsOnly) {
    expect_outcomes({
        {"{\n\"a\":\n1\n,\n}", "trailing comma at line 5 column 1"},
        {"{\r\n  \"a\": x}", "expected value at line 2 column 8"},
        {"{\n", "EOF while parsing an object at line 2 column 0"},
        {"{\"a\n\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\n\n[]", "invalid type: sequence, expected a map at line 3 column 0"},
        {"\r\r{}x", "trailing characters at line 1 column 5"},
    });
}

TEST(Reader, NestingIsBoundedAt127Levels) {
    // Builds the given number of containers, the innermost being "{}", with objects at odd levels
    // and arrays at even ones: nested(3) is {"k":[{}]}. The levels must be at least 1, because
    // levels - 1 is unsigned and would wrap at 0.
    auto nested = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 1; i < levels; ++i) text += i % 2 == 1 ? "{\"k\":" : "[";
        text += "{}";
        // Closes from the inside out, using the same parity as the opening loop so that the
        // brackets match.
        for (std::size_t i = levels - 1; i >= 1; --i) text += i % 2 == 1 ? "}" : "]";
        return text;
    };
    std::int64_t leaked = -1;
    // The single key counted is that of the outermost object; deeper members do not add to it.
    EXPECT_EQ(read_outcome(nested(127), &leaked), "OK 1");
    EXPECT_EQ(leaked, 0);
    // The 128th level opens at byte 5 * 64 + 64 - 1 (0-based), after 64 object levels and 63 arrays.
    EXPECT_EQ(read_outcome(nested(128), &leaked), "recursion limit exceeded at line 1 column 384");
    // The levels already opened when the limit is hit must be released on the error path too.
    EXPECT_EQ(leaked, 0);
    // These brackets are never closed, so the limit has to act on opening, before the end of input
    // is reached. The object is level 1, making the 127th bracket level 128: 5 bytes before the
    // brackets plus 127 gives column 132.
    std::string hostile(100000, '[');
    EXPECT_EQ(read_outcome("{\"k\":" + hostile, &leaked), "recursion limit exceeded at line 1 column 132");
    EXPECT_EQ(leaked, 0);
}

TEST(Reader, PanicMessageQuotesAndEscapesTheMessage) {
    // The message holds literal backslashes, not control characters, and each comes out doubled in
    // the rendered text. Line and column are printed as given.
    ReadError error{rt::make_string("control character (\\u0000-\\u001F) found while parsing a string"), 2, 0};
    rt::String text = render_panic_message(error);
    EXPECT_EQ(std::string_view(text.data(), text.size()),
              std::string(required_success_text) +
                  ": Error(\"control character (\\\\u0000-\\\\u001F) found while parsing a string\", line: 2, column: 0)");
    // Quotes inside the message gain a backslash, so they cannot be taken for the quotes that
    // enclose it.
    ReadError quoted{rt::make_string("invalid type: string \"a\", expected a map"), 1, 3};
    rt::String other = render_panic_message(quoted);
    EXPECT_EQ(std::string_view(other.data(), other.size()),
              std::string(required_success_text) +
                  ": Error(\"invalid type: string \\\"a\\\", expected a map\", line: 1, column: 3)");
}

}  // namespace
}  // namespace vorn::json
