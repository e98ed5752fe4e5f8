// The bytes of an input file, read in chunks and decompressed on the way when
// the file starts with the gzip or the xz magic bytes (whatever its name).
// "-" is standard input, which may be compressed too. xz data whose
// dictionary needs more than 256 MiB to decode is refused before it is
// decoded, so that a small file cannot take gigabytes. A bzip2, zstd or zip
// file is refused with an error that names its format.
//
//     std::string error;
//     std::unique_ptr<InputStream> in = InputStream::open("uf20-01.cnf.xz", error);
//     char chunk[1 << 16];
//     while (std::size_t got = in->read(chunk, sizeof chunk)) use(chunk, got);
//     if (in->failed()) report(in->error());
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vorn::host {

class InputStream {
  public:
    virtual ~InputStream() = default;

    // Opens `path` ("-" for standard input) and looks at its first bytes to
    // choose the decoder; nullptr with `error` set when it cannot be opened.
    static std::unique_ptr<InputStream> open(const std::string &path, std::string &error);

    // Up to `capacity` bytes of (decompressed) content; 0 at the end or on
    // failure, which failed() then tells apart.
    virtual std::size_t read(char *buffer, std::size_t capacity) = 0;

    bool failed() const { return !error_.empty(); }
    // Why reading failed, e.g. "the xz data is corrupt".
    const std::string &error() const { return error_; }
    // "gzip", "xz" or "" for plain text.
    virtual const char *compression() const { return ""; }

  protected:
    std::size_t fail(std::string reason) {
        if (error_.empty()) error_ = std::move(reason);
        return 0;
    }

  private:
    std::string error_;
};

}  // namespace vorn::host
