// Whole-file reading: exact contents up to the bound, a clear errno beyond it
// or when the path is no readable file.
#include "host/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace vorn::host {
namespace {

TEST(ReadWholeFile, ReadsUpToTheBoundAndRefusesMore) {
    std::string path = ::testing::TempDir() + "files_test_" + std::to_string(::getpid());
    // The file holds 100000 + 1 + 3 = 100004 bytes. The NUL near the end shows that the contents
    // are not handled as a C string.
    std::ofstream(path, std::ios::binary) << std::string(100000, 'a') << std::string(1, '\0') << "end";
    struct Case { std::uint64_t max_bytes; bool ok; };
    // The bound is inclusive: 100004 bytes pass with a bound of 100004 and are refused with
    // 100003.
    for (Case c : {Case{100004, true}, Case{100005, true}, Case{100003, false}, Case{0, false}}) {
        SCOPED_TRACE(c.max_bytes);
        // Old contents must be replaced on success and cleared on failure.
        std::string contents = "stale";
        errno = 0;
        EXPECT_EQ(read_whole_file(path, contents, c.max_bytes), c.ok);
        if (c.ok) {
            EXPECT_EQ(contents.size(), 100004u);
            // Position 99999 is the last 'a'; the expected string gives its length of 5 because of
            // the NUL inside it.
            EXPECT_EQ(contents.substr(99999), std::string("a\0end", 5));
        } else {
            EXPECT_EQ(errno, EFBIG);
            EXPECT_EQ(contents, "") << "nothing half read is handed back";
        }
    }
    std::remove(path.c_str());
}

TEST(ReadWholeFile, EndlessInputsStopAtTheBound) {
    std::string contents;
    // The device reports no useful size and never ends, so the bound has to be kept while reading.
    EXPECT_FALSE(read_whole_file("/dev/zero", contents, 1 << 20));
    EXPECT_EQ(errno, EFBIG);
}

TEST(ReadWholeFile, NamesWhyAPathCannotBeRead) {
    std::string contents;
    EXPECT_FALSE(read_whole_file("/nonexistent/hyperparameters.json", contents, 1 << 20));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(read_whole_file("/", contents, 1 << 20));
    EXPECT_EQ(errno, EISDIR);
}

// "-" is standard input, bounded as a file is, and left open for whoever reads it next.
TEST(ReadWholeInput, DashIsStandardInput) {
    std::string path = ::testing::TempDir() + "files_test_stdin_" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << "{\"depth\": 3}";
    int saved_stdin = ::dup(STDIN_FILENO);
    // Opens the file anew for each call, so every read starts at its first byte.
    auto read_with_stdin = [&](std::uint64_t max_bytes, std::string &contents) {
        int fd = ::open(path.c_str(), O_RDONLY);
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
        return read_whole_input("-", contents, max_bytes);
    };
    std::string contents;
    EXPECT_TRUE(read_with_stdin(1 << 20, contents));
    EXPECT_EQ(contents, "{\"depth\": 3}");
    EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1) << "standard input stays open";
    // The text is 12 bytes long, so a bound of 4 must refuse it from standard input too.
    EXPECT_FALSE(read_with_stdin(4, contents));
    EXPECT_EQ(errno, EFBIG);
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    EXPECT_TRUE(read_whole_input(path, contents, 1 << 20)) << "other paths are files";
    std::remove(path.c_str());
}

}  // namespace
}  // namespace vorn::host
