// The JSONTestSuite parsing corpus, read at test time from the directory the
// build was configured with (VORN_JSON_TEST_SUITE_DIR; skipped when there is
// none): every file bare and wrapped as {"k":<file>}, against the
// expected-message tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "json/tests/read_outcome.hpp"

namespace vorn::json {
namespace {

namespace fs = std::filesystem;
using testing::read_outcome;

fs::path corpus_root() { return fs::path(VORN_JSON_TEST_SUITE_DIR); }

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// File name to expected outcome, one tab-separated row per file.
std::map<std::string, std::string> read_table(const std::string &name) {
    std::map<std::string, std::string> table;
    std::istringstream rows(read_file(corpus_root() / name));
    std::string row;
    while (std::getline(rows, row)) {
        std::size_t tab = row.find('\t');
        if (tab != std::string::npos) table[row.substr(0, tab)] = row.substr(tab + 1);
    }
    return table;
}

class Corpus : public ::testing::Test {
  protected:
    void SetUp() override {
        if (corpus_root().empty()) GTEST_SKIP() << "no JSONTestSuite corpus: configure with -DVORN_JSON_TEST_SUITE_DIR=DIR";
        if (!fs::is_directory(corpus_root() / "test_parsing")) {
            GTEST_SKIP() << "no JSONTestSuite corpus at " << corpus_root().string() << " (VORN_JSON_TEST_SUITE_DIR)";
        }
    }

    // Reads every file, transformed by `wrap`, and compares it with its row of `table_name`.
    template <typename Wrap>
    void expect_table(const std::string &table_name, Wrap wrap) {
        std::map<std::string, std::string> table = read_table(table_name);
        ASSERT_EQ(table.size(), 318u);
        for (const auto &[file, expected] : table) {
            std::string text = wrap(read_file(corpus_root() / "test_parsing" / file));
            std::int64_t leaked = -1;
            std::string outcome = read_outcome(text, &leaked);
            EXPECT_EQ(outcome, expected) << file;
            EXPECT_EQ(leaked, 0) << file;
            if (file.starts_with("y_")) ++accepted_y_[outcome.starts_with("OK ")];
            if (file.starts_with("n_")) ++rejected_n_[!outcome.starts_with("OK ")];
        }
    }

    std::size_t accepted_y_[2] = {0, 0};
    std::size_t rejected_n_[2] = {0, 0};
};

TEST_F(Corpus, BareFilesGiveTheExpectedMessages) {
    expect_table("expected-messages.tsv", [](std::string text) { return text; });
}

TEST_F(Corpus, WrappedFilesGiveTheExpectedMessages) {
    expect_table("expected-messages-wrapped.tsv", [](std::string text) { return "{\"k\":" + text + "}"; });
    EXPECT_EQ(accepted_y_[1], 95u) << "every wrapped y_ file is accepted";
    EXPECT_EQ(accepted_y_[0], 0u);
    EXPECT_EQ(rejected_n_[1], 188u) << "every wrapped n_ file is rejected";
    EXPECT_EQ(rejected_n_[0], 0u);
}

}  // namespace
}  // namespace vorn::json
