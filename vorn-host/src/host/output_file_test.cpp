// Atomic output files: replaced whole, or left alone with no temporary behind.
#include "host/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn::host {
namespace {

namespace fs = std::filesystem;

class OutputFile : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vorn-output-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::size_t entries() const { return std::distance(fs::directory_iterator(folder_), fs::directory_iterator()); }
    static std::string read(const fs::path &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

TEST_F(OutputFile, ReplacesTheWholeFileWithPlainPermissions) {
    fs::path path = folder_ / "out.json";
    std::string error;
    ASSERT_TRUE(write_file_atomically(path, "a long first version\n", error)) << error;
    ASSERT_TRUE(write_file_atomically(path, "short\n", error)) << error;
    EXPECT_EQ(read(path), "short\n");
    EXPECT_EQ(entries(), 1u);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(OutputFile, FailureLeavesNothingBehind) {
    std::string error;
    EXPECT_FALSE(write_file_atomically(folder_ / "missing" / "out.json", "x", error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    fs::create_directory(folder_ / "taken");
    error.clear();
    EXPECT_FALSE(write_file_atomically(folder_ / "taken", "x", error));
    EXPECT_NE(error.find("cannot write '"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(folder_ / "taken"));
    EXPECT_EQ(entries(), 1u);  // only the directory: no temporary left
}

}  // namespace
}  // namespace vorn::host
