// Solution text: serialize, compress, base64; and back, checking every layer.
#include "satisfiability/text/solution_text.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>

#include "satisfiability/text/base64.hpp"

namespace vorn::satisfiability::text {

namespace {

// Writing lays the variables out as bytes, compresses them and encodes the result; reading undoes
// those steps in reverse. Each reading step relies on the checks before it, and the first failure
// becomes an error in Parsed. Failed allocations inside zlib are thrown as std::bad_alloc instead,
// since they say nothing about the text. The count in the header is used twice on reading: as a
// cap while inflating, then as an exact length.
constexpr std::uint64_t max_variables = 2147483646;  // 2^31 - 2
constexpr std::size_t header_bytes = 8;

Parsed<Solution> solution_error(const std::string &detail) {
    return Parsed<Solution>::failure("invalid solution: " + detail + "; expected " +
                                     std::string(solution_expectation));
}

std::string serialize(const Solution &solution) {
    std::string bytes(header_bytes + solution.variables.size(), '\0');
    std::uint64_t count = solution.variables.size();
    // Shifting puts the low byte first whatever the host's byte order: {true, false} becomes 02,
    // seven zero bytes, 01, 00.
    for (std::size_t i = 0; i < header_bytes; ++i) bytes[i] = static_cast<char>(count >> (8 * i));
    for (std::size_t i = 0; i < count; ++i) bytes[header_bytes + i] = solution.variables[i] ? 1 : 0;
    return bytes;
}

std::string compress(const std::string &bytes) {
    // `size` goes into compress2 as the room available and comes back as the bytes written, hence
    // the resize below.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(size, '\0');
    int status = compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                           reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uLong>(bytes.size()),
                           Z_BEST_COMPRESSION);
    if (status != Z_OK) throw std::bad_alloc();  // compressBound leaves room, so only memory can fail
    packed.resize(size);
    return packed;
}

// Needs at least header_bytes bytes, which both callers check first. The cast to std::uint8_t
// keeps a byte of 0x80 or more from being sign-extended over the higher bits.
std::uint64_t read_count(const std::string &bytes) {
    std::uint64_t count = 0;
    for (std::size_t i = header_bytes; i > 0; --i) count = count << 8 | static_cast<std::uint8_t>(bytes[i - 1]);
    return count;
}

// Inflates one whole zlib stream, stopping as soon as the output outgrows
// what its own header allows, so a small text cannot expand without bound.
std::optional<std::string> inflate_serialization(const std::string &packed, std::string &detail) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string bytes;
    std::uint64_t limit = header_bytes + max_variables;
    int status = Z_OK;
    char chunk[16384];
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        bytes.append(chunk, sizeof chunk - stream.avail_out);
        // Once the header is out, the limit drops to what it announces: a count of 2 allows 10
        // bytes. A count so near 2^64 that the sum wraps gives a limit below 8, which stops the
        // loop at once and is still reported as too many variables.
        if (bytes.size() >= header_bytes) limit = std::min(limit, header_bytes + read_count(bytes));
        if (bytes.size() > limit) break;
    }
    bool trailing_input = stream.avail_in != 0;
    inflateEnd(&stream);
    // Tested before the status, because leaving the loop early can leave Z_OK there, which the
    // next check would report as an invalid stream.
    if (bytes.size() > limit) {
        detail = bytes.size() >= header_bytes && read_count(bytes) > max_variables
                     ? "more than 2147483646 variables"
                     : "data after the last variable";
        return std::nullopt;
    }
    if (status != Z_STREAM_END) {
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        // Each pass offers a fresh output chunk, so Z_BUF_ERROR here means the input ran out.
        detail = status == Z_BUF_ERROR ? "zlib stream cut short" : "not a valid zlib stream";
        return std::nullopt;
    }
    if (trailing_input) {
        detail = "data after the zlib stream";
        return std::nullopt;
    }
    return bytes;
}

Parsed<Solution> deserialize(const std::string &bytes) {
    if (bytes.size() < header_bytes) return solution_error("serialization shorter than its 8-byte count");
    std::uint64_t count = read_count(bytes);
    // A short stream can carry a huge count without outgrowing the limit, so the count is checked
    // again. This and the length check come before the list reserves `count` entries.
    if (count > max_variables) return solution_error("more than 2147483646 variables");
    if (bytes.size() != header_bytes + count) {
        return solution_error("count says " + std::to_string(count) + " variables but " +
                              std::to_string(bytes.size() - header_bytes) + " follow");
    }
    Solution solution{rt::List<bool>::with_capacity(count)};
    for (std::size_t i = 0; i < count; ++i) {
        auto value = static_cast<std::uint8_t>(bytes[header_bytes + i]);
        if (value > 1) {
            return solution_error("variable " + std::to_string(i + 1) + " is byte " + std::to_string(value) +
                                  ", not 0 or 1");
        }
        solution.variables.push_back(value == 1);
    }
    return Parsed<Solution>::success(std::move(solution));
}

}  // namespace

std::string format_solution(const Solution &solution) { return base64_encode(compress(serialize(solution))); }

Parsed<Solution> parse_solution(std::string_view text) {
    std::optional<std::string> packed = base64_decode(text);
    if (!packed) return solution_error("not padded base64 of the standard alphabet");
    // zlib's avail_in is a uInt, so a larger size would be cut down when it is cast.
    if (packed->size() > UINT_MAX) return solution_error("compressed data above 4 GiB");
    std::string detail;
    std::optional<std::string> bytes = inflate_serialization(*packed, detail);
    if (!bytes) return solution_error(detail);
    return deserialize(*bytes);
}

}  // namespace vorn::satisfiability::text
