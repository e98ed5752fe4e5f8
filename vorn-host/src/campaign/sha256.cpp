// Digests through OpenSSL's EVP interface.
#include "campaign/sha256.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace vorn::campaign {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(context_), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(context_)); }

void Sha256::add(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(context_), bytes.data(), bytes.size());
}

// Finalising ends the context's use: it takes no more bytes unless it is initialised again, which
// this class does not do.
Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(context_), digest.data(), &length);
    return digest;
}

Digest sha256(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.finish();
}

std::string to_hex(const Digest &digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (std::uint8_t byte : digest) {
        // The high half comes first, so 0xa5 becomes "a5".
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

bool sha256_file(const std::string &path, std::string &hex) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    Sha256 hash;
    // Reading in pieces of 64 KiB keeps memory use the same for a file of any size.
    char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) hash.add({chunk, got});
    // fread returns 0 both at the end of the file and on an error, and ferror tells them apart.
    bool failed = std::ferror(file);
    // fclose may overwrite errno, so the read error's value is put back for the caller.
    int saved = errno;
    std::fclose(file);
    if (failed) {
        errno = saved;
        return false;
    }
    // The output is assigned only here, so a failed read leaves the caller's string as it was.
    hex = to_hex(hash.finish());
    return true;
}

}  // namespace vorn::campaign
