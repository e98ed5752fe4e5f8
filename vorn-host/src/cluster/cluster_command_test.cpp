// The cluster and plot sides of `vorn batch` and `vorn report` end to end,
// with the real binary, module and SQLite: shard databases merged by hand
// into the campaign a local run gives, a local resume that counts what the
// shards hold, a submission that cannot reach Slurm leaving nothing behind,
// and the report's plot file.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "command.hpp"
#include "tests/scratch_folder.hpp"

namespace vorn::cluster {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::run_command;

// The macro has to expand to a string literal, as the two parts are joined by literal
// concatenation.
const std::string vorn = VORN_BINARY_DIR "/bin/vorn";
// 2 tracks x 3 seeds on each side of the phase transition: models found and not.
const std::vector<std::string> campaign = {"--variables", "12",  "--ratios", "3000,6000", "--instances",
                                           "3",           "--jobs", "2",      "--quiet"};

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Binary mode keeps the bytes as they are on disk, so the parser sees exactly what the command
// wrote.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each test works in the scratch folder of its fixture, and every database, shard file and plot is
// named relative to it.
class ClusterCommand : public testing_support::ScratchFolder {
  protected:
    std::string db(const std::string &name) const { return (folder_ / name).string(); }

    // All runs share the same campaign arguments, so that shard runs and local runs describe the
    // same six jobs. `extra` only adds to them, such as the shard to run.
    CommandResult batch(const std::string &database, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"batch"};
        args.insert(args.end(), campaign.begin(), campaign.end());
        args.insert(args.end(), {"--output", database});
        args.insert(args.end(), extra.begin(), extra.end());
        return run_command(vorn, args);
    }

    // `vorn batch --slurm` where no sbatch can be found: it claims the campaign in `database`, then fails.
    CommandResult submit_without_slurm(const std::string &database) {
        // PATH is reduced to the scratch folder, which holds no sbatch. `env` and vorn are both
        // started by a path with slashes, so the change affects only the programs that vorn itself
        // looks up.
        std::vector<std::string> args{"PATH=" + folder_.string(), vorn, "batch"};
        args.insert(args.end(), campaign.begin(), campaign.end());
        args.insert(args.end(), {"--output", database, "--slurm", "--shards", "2"});
        return run_command("/usr/bin/env", args);
    }

    // The counts of the report's totals (fuel and time may differ from run to run).
    nlohmann::json totals(const std::string &database) {
        CommandResult report = run_command(vorn, {"report", database, "--json"});
        EXPECT_EQ(report.exit_status, 0) << report.err;
        nlohmann::json counts = nlohmann::json::parse(report.out).at("totals");
        // These depend on the machine and the moment, and would make two equal campaigns compare
        // as different. What remains are counts that must match exactly.
        for (const char *spread : {"fuel_used", "wall_seconds", "memory_peak"}) counts.erase(spread);
        return counts;
    }
};

TEST_F(ClusterCommand, ShardsMergedByHandGiveTheLocalCampaign) {
    ASSERT_EQ(batch(db("local.sqlite")).exit_status, 0);
    std::string main = db("r.sqlite");
    for (const char *shard : {"1/2", "2/2"}) {
        // The first character is the shard number, so "1/2" gives "r.sqlite.shard-1-of-2", the
        // name under which merge looks for it.
        std::string file = main + ".shard-" + std::string(1, shard[0]) + "-of-2";
        CommandResult run = batch(file, {"--shard", shard});
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }
    // No earlier step creates the main database, so merge has to build it from the shards alone.
    // Two ratios with three instances each make the 6 jobs.
    CommandResult merge = run_command(vorn, {"batch", "merge", main});
    ASSERT_EQ(merge.exit_status, 0) << merge.err;
    EXPECT_EQ(merge.out, "merged 2 shard databases into " + main + ": 6 new, 6 of 6 jobs done\n");
    EXPECT_EQ(totals(main), totals(db("local.sqlite")));

    // Merging again must be harmless: the jobs are already present, so none is new and the total
    // stays at 6.
    merge = run_command(vorn, {"batch", "merge", main});
    EXPECT_TRUE(contains(merge.out, ": 0 new, 6 of 6 jobs done")) << merge.out;
}

TEST_F(ClusterCommand, LocalResumeCountsWhatTheShardsHold) {
    std::string main = db("r.sqlite");
    // The failure is intended. The submission claims the campaign in the main database before it
    // looks for sbatch, and that claim is what the resume below continues.
    ASSERT_EQ(submit_without_slurm(main).exit_status, 1);
    ASSERT_EQ(batch(main + ".shard-2-of-2", {"--shard", "2/2"}).exit_status, 0);
    CommandResult resume = run_command(vorn, {"batch", "--resume", main, "--jobs", "2"});
    ASSERT_EQ(resume.exit_status, 0) << resume.err;
    // Shard 2 of 2 has done three of the six jobs. The resume must count those and run only the
    // other three, which gives 6/6 with 3 run now.
    EXPECT_TRUE(contains(resume.err, "6/6 jobs")) << resume.err;
    EXPECT_TRUE(contains(resume.err, "(3 run now)")) << resume.err;
    EXPECT_EQ(totals(main).at("instances"), 6);
}

TEST_F(ClusterCommand, ASubmissionThatCannotReachSlurmLeavesNoScript) {
    std::string main = db("r.sqlite");
    CommandResult run = submit_without_slurm(main);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(contains(run.err, "Error: cannot run sbatch: No such file or directory")) << run.err;
    // The batch script and the campaign file serve only the submitted tasks, so neither may remain
    // when nothing was submitted.
    EXPECT_FALSE(fs::exists(main + ".slurm.sh"));
    EXPECT_FALSE(fs::exists(main + ".campaign.json"));
}

TEST_F(ClusterCommand, ReportDrawsTheCampaignIntoAWellFormedSvg) {
    std::string main = db("r.sqlite");
    ASSERT_EQ(batch(main).exit_status, 0);
    fs::path svg = folder_ / "campaign.svg";
    CommandResult report = run_command(vorn, {"report", main, "--plot", svg.string()});
    ASSERT_EQ(report.exit_status, 0) << report.err;
    EXPECT_TRUE(contains(report.out, "   total")) << report.out;
    // The exact comparison also shows that nothing else was written to stderr.
    EXPECT_EQ(report.err, "vorn report: plot written to " + svg.string() + "\n");
    std::string text = read_file(svg);
    // Parsing from memory with network access off keeps the test local. The other two flags
    // silence libxml2's own messages, so a malformed file shows up only as the null document
    // checked next.
    xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "campaign.svg", nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(document, nullptr);
    // libxml2 names are strings of unsigned char, hence the cast.
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlDocGetRootElement(document)->name), "svg");
    xmlFreeDoc(document);
}

// Covers three kinds of refusal: a database without generated tracks, an unsupported file
// extension, and a folder that does not exist.
TEST_F(ClusterCommand, PlotRefusalsPrintNothingAndWriteNothing) {
    std::string generated = db("generated.sqlite"), files = db("files.sqlite");
    ASSERT_EQ(batch(generated).exit_status, 0);
    // A minimal DIMACS file with two variables and one clause, x1 or not x2. The temporary stream
    // closes at the end of the statement, before vorn reads the file.
    std::ofstream(folder_ / "a.cnf") << "p cnf 2 1\n1 -2 0\n";
    ASSERT_EQ(run_command(vorn, {"batch", "--cnf", (folder_ / "a.cnf").string(), "--output", files, "--quiet"})
                  .exit_status,
              0);
    struct Case {
        std::string database, plot, message;
    } cases[] = {
        {files, "files.png", "--plot: --plot draws generated tracks by their clause ratio"},
        {generated, "campaign.pdf", "name it .svg or .png"},
        {generated, "missing/campaign.svg", "cannot write '"},
    };
    for (const Case &c : cases) {
        CommandResult report = run_command(vorn, {"report", c.database, "--plot", (folder_ / c.plot).string()});
        EXPECT_EQ(report.exit_status, 1) << c.plot;
        EXPECT_TRUE(contains(report.err, c.message)) << c.plot << ": " << report.err;
        // The table is printed only after the plot has succeeded, so a refusal must leave stdout
        // empty.
        EXPECT_EQ(report.out, "") << c.plot;
        EXPECT_FALSE(fs::exists(folder_ / c.plot)) << c.plot;
    }
}

}  // namespace
}  // namespace vorn::cluster
