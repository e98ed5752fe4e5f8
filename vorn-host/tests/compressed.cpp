/*
 * Builds gzip and xz data in memory with zlib and liblzma. The two encoders size a string for the
 * worst case, compress into it in one call and trim it to the bytes written. A library failure is
 * thrown as std::runtime_error carrying the name of the failed call. The dictionary variant takes
 * the finished xz stream and rewrites its block header in place, leaving the compressed data as it
 * was.
 */
#include "compressed.hpp"

#include <lzma.h>
#include <zlib.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vorn::testing {

std::string gzip(std::string_view text) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // The state is freed before the code is checked, so a failed deflate does not leak it.
    int code = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (code != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string xz(std::string_view text) {
    std::string out(lzma_stream_buffer_bound(text.size()), '\0');
    std::size_t used = 0;
    lzma_ret code = lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(text.data()),
                                            text.size(), reinterpret_cast<uint8_t *>(out.data()), &used, out.size());
    if (code != LZMA_OK) throw std::runtime_error("lzma_easy_buffer_encode");
    out.resize(used);
    return out;
}

// The data never refers further back than its own length, so a larger
// dictionary in the block header decodes to the same text.
std::string xz_with_dictionary(std::string_view text, std::uint32_t dictionary_bytes) {
    std::string out = xz(text);
    constexpr std::size_t block_start = LZMA_STREAM_HEADER_SIZE;
    auto *header = reinterpret_cast<uint8_t *>(out.data()) + block_start;
    // One slot beyond the maximum holds the LZMA_VLI_UNKNOWN entry that ends the list.
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = LZMA_CHECK_CRC64;
    block.header_size = lzma_block_header_size_decode(header[0]);
    block.filters = filters;
    if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK || filters[0].id != LZMA_FILTER_LZMA2) {
        throw std::runtime_error("lzma_block_header_decode");
    }
    static_cast<lzma_options_lzma *>(filters[0].options)->dict_size = dictionary_bytes;
    // LZMA2 stores the dictionary size in one byte, so the new header fits exactly over the old
    // one; encoding also renews its CRC32.
    lzma_ret code = lzma_block_header_encode(&block, header);
    // The decoder allocated these options with malloc, as it was given no allocator.
    for (std::size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) free(filters[i].options);
    if (code != LZMA_OK) throw std::runtime_error("lzma_block_header_encode");
    return out;
}

}  // namespace vorn::testing
