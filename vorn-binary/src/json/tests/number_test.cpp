// Numbers read as doubles must be exactly the nearest double, whichever road the
// reader takes to it: every case is checked bit for bit against std::from_chars.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/reader.hpp"
#include "json/tests/read_outcome.hpp"

namespace vorn::json {
namespace {

// The outcome of reading {"n":<number>}: the bits of a double, "int", or the error message.
std::string read_number_bits(const std::string &number) {
    std::string text = "{\"n\":" + number + "}";
    Reader reader(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    ReadResult result = reader.read_object();
    if (!result.ok()) return std::string(result.error().message.data(), result.error().message.size());
    const Value *value = result.object().find("n");
    if (value->kind() != Value::Kind::floating) return "int";
    return std::to_string(std::bit_cast<std::uint64_t>(value->as_f64()));
}

// What the reader must give: the correctly rounded double, or the range error.
std::string expected_bits(const std::string &number) {
    double value = 0;
    auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (status == std::errc::result_out_of_range) {
        // Underflow reads as a zero of the number's sign; overflow is an error.
        bool tiny = number.find("e-") != std::string::npos || number.find("E-") != std::string::npos;
        if (!tiny) return "number out of range";
        value = number[0] == '-' ? -0.0 : 0.0;
    }
    EXPECT_EQ(end, number.data() + number.size()) << number;
    return std::to_string(std::bit_cast<std::uint64_t>(value));
}

void expect_exact(const std::string &number) {
    EXPECT_EQ(read_number_bits(number), expected_bits(number)) << "number: " << number;
}

TEST(Numbers, EdgeCasesAreCorrectlyRounded) {
    const char *cases[] = {
        "0.0", "-0.0", "-0e0", "0e-400", "-0.0e-0", "0.5", "-0.5", "1.5e-7", "0.001", "4.125", "123e-4",
        "1e22", "1e23", "9007199254740991.0", "9007199254740992.0", "9007199254740993.0", "9007199254740993e0",
        "1234567890123456789e0", "12345678901234567890e0", "1234567890123456789.5", "0.1234567890123456789",
        "0.12345678901234567890", "1.7976931348623157e308", "1.7976931348623159e308", "2.2250738585072014e-308",
        "2.2250738585072011e-308", "4.9406564584124654e-324", "2.4703282292062328e-324", "5e-324", "1e-320",
        "1e308", "-1e308", "1e309", "-1e309", "1e-400", "-1e-400", "8.98846567431158e307", "3.0e22", "3e-22",
        "9007199254740991e22", "9007199254740991e-22", "9007199254740991e23", "1e-23", "0.000000000000000000001",
        "0.30000000000000004", "2.5e-1", "1E+2", "1e+022", "100000000000000000000000e-2",
    };
    for (const char *number : cases) expect_exact(number);
}

// Random mantissas of 1 to 22 digits, a decimal point anywhere, exponents around the
// exact range and beyond it, both signs.
TEST(Numbers, RandomDecimalsAreCorrectlyRounded) {
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<int> digit_count(1, 22);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int round = 0; round < 20000; ++round) {
        std::string digits;
        int count = digit_count(random);
        for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + digit(random));
        while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
        std::string number = coin(random) == 0 ? "-" : "";
        std::size_t point = std::uniform_int_distribution<std::size_t>(0, digits.size())(random);
        if (point == 0) {
            number += "0." + digits;
        } else if (point < digits.size()) {
            number += digits.substr(0, point) + "." + digits.substr(point);
        } else {
            number += digits + ".0";
        }
        if (coin(random) != 0) number += "e" + std::to_string(exponent(random));
        expect_exact(number);
    }
}

// Reads `text` and gives the value of its member "n" as "u N", "i N" or "f <bits of
// the double>", or the outcome ("OK <keys>" or the message with its place) when the
// text does not read or has no such number.
std::string member_n(const std::string &text) {
    Reader reader(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    ReadResult result = reader.read_object();
    if (!result.ok()) return testing::describe(result);
    const Value *value = result.object().find("n");
    if (value != nullptr && value->kind() == Value::Kind::array && value->as_array().size() == 1) {
        value = &value->as_array()[0];
    }
    if (value == nullptr) return testing::describe(result);
    switch (value->kind()) {
        case Value::Kind::unsigned_integer: return "u " + std::to_string(value->as_u64());
        case Value::Kind::signed_integer: return "i " + std::to_string(value->as_i64());
        case Value::Kind::floating: return "f " + std::to_string(std::bit_cast<std::uint64_t>(value->as_f64()));
        default: return testing::describe(result);
    }
}

// What a well-formed number reads as: an integer without fraction or exponent that
// fits 64 bits keeps its kind (unsigned when positive, signed down to -2^63), anything
// else is the correctly rounded double.
std::string expected_value(const std::string &number) {
    const bool negative = number[0] == '-';
    const std::string magnitude = negative ? number.substr(1) : number;
    if (magnitude.find_first_of(".eE") == std::string::npos) {
        std::uint64_t value = 0;
        auto [end, status] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
        if (status == std::errc() && end == magnitude.data() + magnitude.size()) {
            if (!negative) return "u " + std::to_string(value);
            if (value <= std::uint64_t{1} << 63) return "i " + std::to_string(static_cast<std::int64_t>(0 - value));
        }
    }
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return "f " + std::to_string(std::bit_cast<std::uint64_t>(value));
}

// Runs of `count` digits that start with a nonzero digit: counting, all nines, a one
// and zeros.
std::vector<std::string> digit_runs(std::size_t count) {
    std::string counting, nines(count, '9'), power = "1" + std::string(count - 1, '0');
    for (std::size_t i = 0; i < count; ++i) counting += static_cast<char>('1' + (i % 9));
    return {counting, nines, power};
}

// Every number of 1 to 20 integer digits, and decimals of up to 22 digits with and
// without an exponent, both signs, with 0 to 9 bytes between the number and the text's
// end, and inside an array or before another member: integer digits are read a word
// at a time where 8 bytes are left and one at a time where fewer are, and the words'
// runs end at every offset.
TEST(Numbers, DigitRunsOfEveryLengthReadExactlyWhereverTheTextEnds) {
    std::vector<std::string> numbers;
    for (std::size_t count = 1; count <= 20; ++count) {
        for (const std::string &run : digit_runs(count)) {
            numbers.push_back(run);
            numbers.push_back("-" + run);
        }
    }
    for (std::size_t whole = 1; whole <= 12; ++whole) {
        for (std::size_t fraction = 1; fraction <= 12; ++fraction) {
            std::vector<std::string> wholes = digit_runs(whole);
            std::vector<std::string> fractions = digit_runs(fraction);
            if (whole == 1) wholes.push_back("0");
            fractions.push_back(std::string(fraction - 1, '0') + "5");
            for (std::size_t i = 0; i < wholes.size(); ++i) {
                const std::string decimal = wholes[i] + "." + fractions[i % fractions.size()];
                for (const char *exponent : {"", "e5", "E-3", "e+22"}) {
                    numbers.push_back(decimal + exponent);
                    numbers.push_back("-" + decimal + exponent);
                }
            }
        }
    }
    for (const std::string &number : numbers) {
        const std::string expected = expected_value(number);
        for (std::size_t pad = 0; pad <= 9; ++pad) {
            const std::string text = "{\"n\":" + number + std::string(pad, ' ') + "}";
            ASSERT_EQ(member_n(text), expected) << "text: " << text;
        }
        for (const std::string &text : {"{\"n\":[" + number + "]}", "{\"n\":" + number + ",\"z\":0}",
                                        "{\"n\":" + number + "\n}", "{\"n\":" + number + "\t,\"z\":0}"}) {
            ASSERT_EQ(member_n(text), expected) << "text: " << text;
        }
    }
}

// The outcome with the column of a place on line 1 moved back by `shift`.
std::string shifted(std::string outcome, std::size_t shift) {
    const std::string place = " at line 1 column ";
    const std::size_t at = outcome.rfind(place);
    if (at == std::string::npos) return outcome;
    const std::size_t column = std::stoul(outcome.substr(at + place.size()));
    return outcome.substr(0, at + place.size()) + std::to_string(column - shift);
}

// Whatever byte follows a run of digits, the run ends there and the reading goes on from
// it exactly as after a single digit read one byte at a time (the text's end is too
// near for a word): the same outcome, placed as many columns further as the run is
// longer. The bytes just below '0' and above '9', digits with the high bit set and
// the bytes that carry in the word's arithmetic are among them.
TEST(Numbers, EveryByteEndsADigitRunAsItEndsOneDigit) {
    for (int byte = 0; byte < 256; ++byte) {
        if (byte >= '0' && byte <= '9') continue;
        for (const char *rest : {"}", "0000000}", " 1}"}) {
            const std::string after = std::string(1, static_cast<char>(byte)) + rest;
            const std::string reference = testing::read_outcome("{\"n\":1" + after);
            for (std::size_t count = 2; count <= 20; ++count) {
                const std::string run = digit_runs(count)[0];
                const std::string text = "{\"n\":" + run + after;
                ASSERT_EQ(shifted(testing::read_outcome(text), count - 1), reference)
                    << "byte " << byte << " after " << count << " digits, then " << rest;
            }
        }
    }
}

// Values and errors at the edges of the kinds and of the grammar, each in a member, so
// that the word-at-a-time reading meets them (the text runs on past 8 bytes).
TEST(Numbers, EdgesOfTheKindsAndTheGrammar) {
    struct Case {
        std::string number;
        std::string outcome;
    };
    const Case cases[] = {
        {"0", "u 0"},
        {"-0", "i 0"},
        {"7", "u 7"},
        {"12345678", "u 12345678"},
        {"1234567812345678", "u 1234567812345678"},
        {"999999999999999999", "u 999999999999999999"},
        {"-999999999999999999", "i -999999999999999999"},
        {"1000000000000000000", "u 1000000000000000000"},
        {"9223372036854775807", "u 9223372036854775807"},
        {"9223372036854775808", "u 9223372036854775808"},
        {"-9223372036854775807", "i -9223372036854775807"},
        {"-9223372036854775808", "i -9223372036854775808"},
        {"-9223372036854775809", "f " + expected_value("-9223372036854775809").substr(2)},
        {"18446744073709551615", "u 18446744073709551615"},
        {"18446744073709551616", "f " + expected_value("18446744073709551616").substr(2)},
        {"99999999999999999999", "f " + expected_value("99999999999999999999").substr(2)},
        {"00", "invalid number at line 1 column 7"},
        {"01234567", "invalid number at line 1 column 7"},
        {"-01234567", "invalid number at line 1 column 8"},
        {"-", "invalid number at line 1 column 7"},
        {"-x2345678", "invalid number at line 1 column 7"},
        {"1.", "invalid number at line 1 column 8"},
        {"12345678.", "invalid number at line 1 column 15"},
        {"12345678.x", "invalid number at line 1 column 15"},
        {"1.e5", "invalid number at line 1 column 8"},
        {"12345678e", "invalid number at line 1 column 15"},
        {"12345678e+", "invalid number at line 1 column 16"},
        {"12345678ex", "invalid number at line 1 column 15"},
        {"12345678.5.", "expected `,` or `}` at line 1 column 16"},
        {"1234567.12345678", "f " + expected_value("1234567.12345678").substr(2)},
        {"0.1234567812345678", "f " + expected_value("0.1234567812345678").substr(2)},
        {"1.234567812345678912", "f " + expected_value("1.234567812345678912").substr(2)},
        // Twenty digits that are 2^64 + 5: cut at 19, they must not wrap to a small mantissa.
        {"184467440737.09551621", "f " + expected_value("184467440737.09551621").substr(2)},
        {"1844.6744073709551621", "f " + expected_value("1844.6744073709551621").substr(2)},
        {"12345678e1234567890123", "number out of range at line 1 column 25"},
        {"12345678.9e-1234567890123", "f 0"},
    };
    for (const Case &c : cases) {
        const std::string text = "{\"n\":" + c.number + ",\"z\":\"some bytes after\"}";
        EXPECT_EQ(member_n(text), c.outcome) << "number: " << c.number;
    }
}

}  // namespace
}  // namespace vorn::json
