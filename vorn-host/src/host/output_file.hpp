// Writing a whole output so that whatever was at the path is either replaced
// complete or left as it was, and only a regular file is ever replaced:
//
//   - absent or a regular file: the contents go to a temporary file beside
//     the target, which is renamed over it; a replaced file keeps its mode
//     (and its owner, where the process may set it), a read-only one is
//     refused unless `force`, and one with several hard links is rewritten
//     in place (its space reserved first) so that the links stay one file;
//   - a symbolic link is followed, and its target replaced as above;
//   - a FIFO, a character device (/dev/null, /dev/full, a terminal) or "-"
//     (standard output) is written to directly, also through links that lead
//     there (/dev/stdout to a pipe, /dev/fd/63 from a shell's >(...));
//   - the file that standard output or standard error has open (/dev/stdout
//     when the shell redirected it to a file) is written through that stream,
//     so that appending (>>) appends;
//   - a folder, a block device or a socket is refused.
//
// A temporary file is removed on every failure and when SIGINT, SIGTERM,
// SIGHUP or SIGXFSZ ends the process while it exists.
//
//     std::string error;
//     if (!write_output_file("out.cnf", text, {}, error)) report(error);  // "cannot write 'out.cnf': ..."
#pragma once

#include <string>
#include <string_view>

namespace vorn::host {

struct OutputOptions {
    bool force = false;  // replace a read-only regular file too
};

// Writes `contents` to `path` as described above; false with `error` set
// ("cannot write 'path': reason") when it cannot, and then nothing is changed.
bool write_output_file(const std::string &path, std::string_view contents, const OutputOptions &options,
                       std::string &error);

// write_output_file with the default options.
inline bool write_file_atomically(const std::string &path, std::string_view contents, std::string &error) {
    return write_output_file(path, contents, {}, error);
}

// Writes `contents` to standard output and flushes it; false with `error` set on failure.
bool write_stdout(std::string_view contents, std::string &error);

}  // namespace vorn::host
