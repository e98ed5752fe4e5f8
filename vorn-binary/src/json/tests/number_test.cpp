// Numbers read as doubles must be exactly the nearest double, whichever road the
// reader takes to it: every case is checked bit for bit against std::from_chars.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#include "json/reader.hpp"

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

}  // namespace
}  // namespace vorn::json
