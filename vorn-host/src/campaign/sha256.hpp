// SHA-256 digests as lower-case hex, for the identity of modules, instance
// files and file lists in a campaign, and for deriving instance seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::campaign {

using Digest = std::array<std::uint8_t, 32>;

// Incremental: add() any number of times, then finish() once.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(std::string_view bytes);
    Digest finish();

  private:
    void *context_;
};

Digest sha256(std::string_view bytes);
std::string to_hex(const Digest &digest);

// The digest of a whole file; false (errno set) when it cannot be read.
bool sha256_file(const std::string &path, std::string &hex);

}  // namespace vorn::campaign
