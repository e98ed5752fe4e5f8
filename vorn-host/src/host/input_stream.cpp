// Plain, gzip and xz input through zlib and liblzma, chosen by magic bytes.
#include "host/input_stream.hpp"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace vorn::host {

namespace {

constexpr std::string_view gzip_magic("\x1f\x8b", 2);
constexpr std::string_view xz_magic("\xfd" "7zXZ\0", 6);

// Compressed formats that are not read, known by their first bytes so that
// the error names the format instead of its first unprintable byte. A '?'
// stands for any byte (bzip2's block size digit).
struct UnreadFormat {
    std::string_view magic;
    const char *what;
};
constexpr UnreadFormat unread_formats[] = {
    {"BZh?1AY&SY", "it is compressed with bzip2"},
    {"\x28\xb5\x2f\xfd", "it is compressed with zstd"},
    {"PK\x03\x04", "it is a zip archive"},
};
constexpr std::size_t longest_magic = 10;

bool starts_with(std::string_view start, std::string_view magic) {
    if (start.size() < magic.size()) return false;
    for (std::size_t i = 0; i < magic.size(); ++i) {
        if (magic[i] != '?' && magic[i] != start[i]) return false;
    }
    return true;
}

// The xz decoder allocates the dictionary that the file's header asks for,
// up to 4 GiB, and fills it as it goes: a small file can make it hold
// gigabytes. Four times what the strongest preset (-9, a 64 MiB dictionary)
// needs leaves room for every file that xz writes unless told otherwise.
constexpr std::uint64_t xz_memory_limit = std::uint64_t{256} << 20;

// The file's own bytes; the first few, read to choose a decoder, are handed out again first.
class FileBytes final : public InputStream {
  public:
    FileBytes(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FileBytes() override {
        if (owned_) ::close(fd_);
    }

    // Reads up to `count` bytes ahead without consuming them.
    std::string_view peek(std::size_t count) {
        while (pending_.size() < count) {
            char byte[64];
            std::size_t got = read_fd(byte, std::min(sizeof byte, count - pending_.size()));
            if (got == 0) break;
            pending_.append(byte, got);
        }
        return pending_;
    }

    std::size_t read(char *buffer, std::size_t capacity) override {
        if (offset_ < pending_.size()) {
            std::size_t count = std::min(capacity, pending_.size() - offset_);
            std::memcpy(buffer, pending_.data() + offset_, count);
            offset_ += count;
            return count;
        }
        return read_fd(buffer, capacity);
    }

  private:
    std::size_t read_fd(char *buffer, std::size_t capacity) {
        for (;;) {
            ssize_t got = ::read(fd_, buffer, capacity);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return fail(std::strerror(errno));
        }
    }

    int fd_;
    bool owned_;
    std::string pending_;
    std::size_t offset_ = 0;
};

// Pulls compressed bytes from a FileBytes and reports its failures as its own.
class Decoder : public InputStream {
  protected:
    explicit Decoder(std::unique_ptr<FileBytes> source) : source_(std::move(source)), input_(1 << 16) {}

    // Refills the compressed input; false at its end (or on a read error, then failed()).
    bool refill(const unsigned char *&next, std::size_t &available) {
        std::size_t got = source_->read(input_.data(), input_.size());
        if (source_->failed()) fail(source_->error());
        next = reinterpret_cast<const unsigned char *>(input_.data());
        available = got;
        return got > 0;
    }

  private:
    std::unique_ptr<FileBytes> source_;
    std::vector<char> input_;
};

class GzipDecoder final : public Decoder {
  public:
    explicit GzipDecoder(std::unique_ptr<FileBytes> source) : Decoder(std::move(source)) {
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) fail("cannot start the gzip decoder");
    }
    ~GzipDecoder() override { inflateEnd(&stream_); }

    const char *compression() const override { return "gzip"; }

    std::size_t read(char *buffer, std::size_t capacity) override {
        auto wanted = static_cast<uInt>(std::min<std::size_t>(capacity, 1u << 30));
        stream_.next_out = reinterpret_cast<Bytef *>(buffer);
        stream_.avail_out = wanted;
        while (stream_.avail_out == wanted && !failed() && !done_) step();
        return wanted - stream_.avail_out;
    }

  private:
    void step() {
        if (stream_.avail_in == 0) {
            const unsigned char *next = nullptr;
            std::size_t available = 0;
            if (!refill(next, available)) {
                if (!failed()) {
                    done_ = true;
                    if (!at_member_end_) fail("the gzip data ends early (the file is truncated)");
                }
                return;
            }
            stream_.next_in = const_cast<Bytef *>(next);
            stream_.avail_in = static_cast<uInt>(available);
        }
        // The member that just ended may be followed by another one: gzip files concatenate.
        if (at_member_end_) {
            inflateReset(&stream_);
            at_member_end_ = false;
        }
        int code = inflate(&stream_, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            at_member_end_ = true;
        } else if (code != Z_OK && code != Z_BUF_ERROR) {
            fail(std::string("the gzip data is corrupt") + (stream_.msg ? std::string(" (") + stream_.msg + ")" : ""));
        }
    }

    z_stream stream_{};
    bool at_member_end_ = false;
    bool done_ = false;
};

class XzDecoder final : public Decoder {
  public:
    explicit XzDecoder(std::unique_ptr<FileBytes> source) : Decoder(std::move(source)) {
        if (lzma_stream_decoder(&stream_, xz_memory_limit, LZMA_CONCATENATED) != LZMA_OK) {
            fail("cannot start the xz decoder");
        }
    }
    ~XzDecoder() override { lzma_end(&stream_); }

    const char *compression() const override { return "xz"; }

    std::size_t read(char *buffer, std::size_t capacity) override {
        stream_.next_out = reinterpret_cast<uint8_t *>(buffer);
        stream_.avail_out = capacity;
        while (stream_.avail_out == capacity && !failed() && !done_) step();
        return capacity - stream_.avail_out;
    }

  private:
    void step() {
        if (stream_.avail_in == 0 && action_ == LZMA_RUN) {
            const unsigned char *next = nullptr;
            std::size_t available = 0;
            if (!refill(next, available)) {
                if (failed()) return;
                action_ = LZMA_FINISH;
            }
            stream_.next_in = next;
            stream_.avail_in = available;
        }
        lzma_ret code = lzma_code(&stream_, action_);
        if (code == LZMA_STREAM_END) {
            done_ = true;
        } else if (code == LZMA_BUF_ERROR && action_ == LZMA_FINISH) {
            fail("the xz data ends early (the file is truncated)");
        } else if (code == LZMA_MEM_ERROR) {
            fail("not enough memory to decode the xz data");
        } else if (code == LZMA_MEMLIMIT_ERROR) {
            fail(too_much_memory());
        } else if (code != LZMA_OK) {
            fail(code == LZMA_DATA_ERROR || code == LZMA_FORMAT_ERROR ? "the xz data is corrupt"
                                                                      : "the xz data cannot be decoded");
        }
    }

    std::string too_much_memory() {
        auto mebibytes = [](std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; };
        return "the xz data needs " + mebibytes(lzma_memusage(&stream_)) + " of memory to decode, more than the " +
               mebibytes(xz_memory_limit) + " allowed (its dictionary is larger than any xz preset makes; "
               "recompress it with a preset)";
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    lzma_action action_ = LZMA_RUN;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<InputStream> InputStream::open(const std::string &path, std::string &error) {
    bool standard_input = path == "-";
    int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto bytes = std::make_unique<FileBytes>(fd, !standard_input);
    std::string_view start = bytes->peek(longest_magic);
    if (bytes->failed()) {
        error = bytes->error();
        return nullptr;
    }
    for (const UnreadFormat &format : unread_formats) {
        if (!starts_with(start, format.magic)) continue;
        error = std::string(format.what) + ", which is not read: decompress it, or compress it with gzip or xz";
        return nullptr;
    }
    if (starts_with(start, gzip_magic)) return std::make_unique<GzipDecoder>(std::move(bytes));
    if (starts_with(start, xz_magic)) return std::make_unique<XzDecoder>(std::move(bytes));
    return bytes;
}

}  // namespace vorn::host
