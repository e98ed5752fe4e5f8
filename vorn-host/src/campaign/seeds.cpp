/*
 * Derives an instance's seed by hashing one message built field by field, so a change to the
 * label, the order or a width gives existing campaigns different seeds.
 */
#include "campaign/seeds.hpp"

#include <string>

#include "campaign/sha256.hpp"

namespace vorn::campaign {

namespace {

void append_little_endian(std::string &bytes, std::uint64_t value, int width) {
    // Shifting makes the bytes independent of the host's byte order: 0x0102 at width 4 becomes 02
    // 01 00 00.
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

satisfiability::Seed instance_seed(const satisfiability::Seed &base, const satisfiability::Track &track,
                                   std::uint64_t instance) {
    std::string message = "vorn campaign seed";
    message.append(reinterpret_cast<const char *>(base.data()), base.size());
    append_little_endian(message, track.num_variables, 8);
    append_little_endian(message, track.clauses_to_variables_ratio, 4);
    append_little_endian(message, instance, 8);
    Digest digest = sha256(message);
    satisfiability::Seed seed;
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = digest[i];
    return seed;
}

}  // namespace vorn::campaign
