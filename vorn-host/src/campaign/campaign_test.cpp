// Campaign model: grid axes, the JSON form and its errors, seeds, the job
// numbering and shards, file lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "campaign/campaign_json.hpp"
#include "campaign/file_list.hpp"
#include "campaign/job_space.hpp"
#include "campaign/seeds.hpp"
#include "campaign/value_set.hpp"
#include "satisfiability/text/seed_text.hpp"

namespace vorn::campaign {
namespace {

using nlohmann::json;

// Pins down the campaign code from value sets up to file lists, mostly with tables of inputs and
// the exact values or message parts expected. The JSON and job tests start from one small grid
// campaign and change single fields, so a failure points at the field that was changed. Seeds are
// held to fixed hashes, shards are checked by counting each job, and the file tests work in a
// scratch folder made anew for each test. This helper expands a set through size and at, so that
// lists and ranges can be compared as plain values.
std::vector<std::uint64_t> values_of(const ValueSet &set) {
    std::vector<std::uint64_t> values;
    for (std::uint64_t i = 0; i < set.size(); ++i) values.push_back(set.at(i));
    return values;
}

// Lists keep the order they were written in, as 3,1,2 shows, and a range may hold a single value
// whatever its step. The last case is the largest unsigned 64-bit number, which must be read
// without loss.
TEST(ValueSet, ReadsListsAndInclusiveRanges) {
    const struct {
        const char *text;
        std::vector<std::uint64_t> values;
    } cases[] = {
        {"20..60:10", {20, 30, 40, 50, 60}},
        {"20..45:10", {20, 30, 40}},  // the step passes the end: the last value reached
        {"7..9", {7, 8, 9}},
        {"5..5:3", {5}},
        {"42", {42}},
        {"3,1,2", {3, 1, 2}},
        {"18446744073709551615", {18446744073709551615u}},
    };
    for (const auto &c : cases) {
        Parsed<ValueSet> set = parse_value_set(c.text);
        // ASSERT rather than EXPECT, because the next line dereferences the value, which a failed
        // parse would not have.
        ASSERT_TRUE(set.ok()) << c.text << ": " << set.error;
        EXPECT_EQ(values_of(*set.value), c.values) << c.text;
    }
}

// Messages are matched as substrings, so several cases quote only the part that names the bad
// piece. 18446744073709551616 is one above the 64-bit maximum and must be refused instead of
// wrapping to 0; signs are refused too, even the plus in +3.
TEST(ValueSet, RefusesEmptyRangesZeroStepsAndNonNumbers) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"30..20", "the range 30..20 is empty: 30 is above 20"},
        {"1..5:0", "the step of the range 1..5:0 is 0"},
        {"", "no values given"},
        {"1,,2", "'' is not an unsigned 64-bit decimal number"},
        {"-1", "'-1' is not an unsigned"},
        {"1..x", "'x' is not"},
        {"1..18446744073709551616", "'18446744073709551616' is not"},
        {"+3", "'+3' is not"},
    };
    for (const auto &c : cases) {
        Parsed<ValueSet> set = parse_value_set(c.text);
        ASSERT_FALSE(set.ok()) << c.text;
        EXPECT_NE(set.error.find(c.message), std::string::npos) << c.text << ": " << set.error;
    }
}

// Equality is by values in order: 10..35:10 stops at 30, as 40 would pass 35, and so equals
// 10..30:10, while 10,30,20 holds the same numbers in another order and differs. Writing a range
// gives the last value reached as its end, hence 40 for 20..45:10.
TEST(ValueSet, RangeAndListOfTheSameValuesAreEqual) {
    EXPECT_EQ(*parse_value_set("10..30:10").value, *parse_value_set("10,20,30").value);
    EXPECT_EQ(*parse_value_set("10..35:10").value, *parse_value_set("10..30:10").value);
    EXPECT_FALSE(*parse_value_set("10..30:10").value == *parse_value_set("10,30,20").value);
    EXPECT_EQ(parse_value_set("20..45:10").value->to_json(), "20..40:10");
}

// Three variable counts, two ratios and three instances, 18 jobs in all. It is returned by value,
// so each test changes its own copy.
json grid_campaign() {
    return {{"num_variables", "20..40:10"}, {"clauses_to_variables_ratio", json::array({3000, 4267})},
            {"instances", 3}, {"module", "/m.so"}, {"fuel", 1000}};
}

// Each case breaks the valid grid campaign in one way and expects the fault to be pinned to the
// right field. For a contradiction in the campaign as a whole, such as a grid together with files,
// the expected field is empty.
TEST(CampaignJson, NamesTheFieldOfEveryFault) {
    const struct {
        const char *name;
        json change;  // merged over the grid campaign; null removes the field
        const char *field;
        const char *message;
    } cases[] = {
        {"unknown field", {{"instance", 3}}, "instance", "unknown field"},
        {"empty range", {{"num_variables", "40..20"}}, "num_variables", "is empty"},
        {"step 0", {{"clauses_to_variables_ratio", "1000..2000:0"}}, "clauses_to_variables_ratio", "step"},
        {"ratio above the generator's", {{"clauses_to_variables_ratio", "4294967290..4294967296:3"}},
         "clauses_to_variables_ratio", "4294967296 is outside what the generator accepts, 0 to 4294967295"},
        {"no variables", {{"num_variables", 0}}, "num_variables", "0 is outside what the generator accepts, 1 to 2147483646"},
        {"variables past the signed range", {{"num_variables", json::array({5, 2147483647})}}, "num_variables",
         "2147483647 is outside"},
        {"empty array", {{"num_variables", json::array()}}, "num_variables", "the array is empty"},
        {"negative value", {{"num_variables", json::array({-3})}}, "num_variables", "is not an unsigned number"},
        {"no instances", {{"instances", 0}}, "instances", "at least 1"},
        {"short base seed", {{"base_seed", "00ff"}}, "base_seed", ""},
        {"fuel as text", {{"fuel", "many"}}, "fuel", "signed 64-bit integer"},
        {"fuel past int64", {{"fuel", 9223372036854775808u}}, "fuel", ""},
        {"negative timeout", {{"timeout", -1}}, "timeout", "positive"},
        {"hyperparameters as number", {{"hyperparameters", 3}}, "hyperparameters", "JSON object"},
        {"ratio alone", {{"num_variables", nullptr}}, "num_variables", "needs both"},
        {"grid and files", {{"cnf", json::array({"a.cnf"})}}, "", "not both"},
        {"files with instances", {{"num_variables", nullptr}, {"clauses_to_variables_ratio", nullptr}, {"cnf", json::array({"a.cnf"})}},
         "instances", "only to a grid"},
    };
    for (const auto &c : cases) {
        json campaign = grid_campaign();
        // Null erases the key here instead of being stored. Removing both axes and adding cnf
        // turns the base into a file campaign that still carries instances 3, which is the fault
        // the last case looks for.
        for (const auto &[key, value] : c.change.items()) {
            if (value.is_null()) campaign.erase(key);
            else campaign[key] = value;
        }
        // A new error for each case, so that a message left by the previous one cannot satisfy the
        // checks.
        CampaignError error;
        EXPECT_FALSE(campaign_from_json(campaign, error)) << c.name;
        EXPECT_EQ(error.field, c.field) << c.name;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.name << ": " << error.message;
    }
}

// The object of hyperparameters becomes text on the first read and must stay that same text on the
// second, not be quoted again. Going through dump and parse covers the written characters as well
// as the JSON tree in memory.
TEST(CampaignJson, StoredFormReadsBackToItself) {
    json source = grid_campaign();
    source["hyperparameters"] = {{"depth", 3}};
    source["timeout"] = 2.5;
    source["check_with"] = "minisat";
    CampaignError error;
    auto campaign = campaign_from_json(source, error);
    ASSERT_TRUE(campaign) << error.message;
    EXPECT_EQ(*campaign->hyperparameters, "{\"depth\":3}");
    nlohmann::ordered_json stored = campaign_to_json(*campaign);
    auto again = campaign_from_json(json::parse(stored.dump()), error);
    ASSERT_TRUE(again) << error.message;
    EXPECT_EQ(campaign_to_json(*again), stored);
    EXPECT_TRUE(campaign_differences(*campaign, *again).empty());
}

// The differences follow the order of campaign_fields, not the order of the edits, so instances
// comes before fuel. num_variables must be missing from the result although it was written
// differently.
TEST(CampaignJson, DifferencesNameEachChangedField) {
    CampaignError error;
    auto before = campaign_from_json(grid_campaign(), error);
    json changed = grid_campaign();
    changed["fuel"] = 2000;
    changed["num_variables"] = json::array({20, 30, 40});  // the same axis, written as a list
    changed["instances"] = 4;
    auto after = campaign_from_json(changed, error);
    std::vector<std::string> differences = campaign_differences(*before, *after);
    ASSERT_EQ(differences.size(), 2u);
    EXPECT_EQ(differences[0], "instances: 3 in the database, 4 now");
    EXPECT_EQ(differences[1], "fuel: 1000 in the database, 2000 now");
}

TEST(Seeds, MatchTheDocumentedDerivation) {
    // Known answers from Python's hashlib:
    //   sha256(b"vorn campaign seed" + base + n.to_bytes(8, "little") + r.to_bytes(4, "little") + k.to_bytes(8, "little"))
    satisfiability::Seed zero{}, counting{};
    // The base bytes 0, 1, 2 and so on are all different, so a base hashed in another byte order
    // would give another seed.
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(satisfiability::text::format_seed_hex(instance_seed(zero, {20, 4267}, 0)),
              "19cf18177b930590b13d787fffc02d3f84f70da8dbc4f0416ff6cdc69c94fe97");
    EXPECT_EQ(satisfiability::text::format_seed_hex(instance_seed(counting, {100, 3000}, 7)),
              "f7ea39148cc8eef6e79347eca24d46ff2f7f4a7f7fee3e8fd6a0546a1740fba0");
}

// Instances vary fastest, then ratios, then variable counts. Job 11 is 3 * 3 + 2, so track 3 and
// instance 2; with two ratios, track 3 is the second variable count, 30, with the second ratio,
// 4267.
TEST(JobSpace, NumbersTracksThenInstancesAndKeepsSeedsPerTrack) {
    CampaignError error;
    auto campaign = campaign_from_json(grid_campaign(), error);
    JobSpace space(*campaign, {});
    ASSERT_EQ(space.size(), 3u * 2u * 3u);
    Job job = space.job(3 * 3 + 2);  // variables 30, ratio 4267, instance 2
    EXPECT_EQ(job.track.num_variables, 30u);
    EXPECT_EQ(job.track.clauses_to_variables_ratio, 4267u);
    EXPECT_EQ(job.instance, 2u);
    EXPECT_EQ(job.seed, instance_seed(campaign->grid->base_seed, job.track, 2));
    // A narrower grid holding the same track gives the track the same seeds.
    json narrow = grid_campaign();
    // With 30 as the only variable count, the same track becomes track 1 and its instance 2
    // becomes job 5 instead of 11. The seed must stay the same, so it may depend on the track's
    // values but not on the job's number.
    narrow["num_variables"] = 30;
    auto other = campaign_from_json(narrow, error);
    EXPECT_EQ(JobSpace(*other, {}).job(3 + 2).seed, job.seed);
}

// Walks each shard as its first job plus steps of count. Seven jobs in three shards give the
// strides 0 3 6, 1 4 and 2 5, so sizes of 3, 2 and 2. Totals below the shard count leave some
// shards empty, and size_of must then return 0.
TEST(JobSpace, ShardsDivideTheJobsExactlyOnce) {
    for (std::uint64_t total : {0u, 1u, 7u, 30u}) {
        for (std::uint64_t count : {1u, 2u, 3u, 8u}) {
            // A multiset keeps repeats, so a job taken by two shards shows up in the size and in
            // its count; a set would hide it.
            std::multiset<std::uint64_t> seen;
            for (std::uint64_t number = 1; number <= count; ++number) {
                Shard shard{number, count};
                std::uint64_t taken = 0;
                for (std::uint64_t job = shard.first(); job < total; job += count, ++taken) {
                    EXPECT_TRUE(shard.contains(job));
                    seen.insert(job);
                }
                EXPECT_EQ(taken, shard.size_of(total)) << number << "/" << count << " of " << total;
            }
            ASSERT_EQ(seen.size(), total);
            for (std::uint64_t job = 0; job < total; ++job) EXPECT_EQ(seen.count(job), 1u);
        }
    }
}

// Shard numbers start at 1 and may equal the count. Missing parts, signs, spaces, a second slash
// and a count past 64 bits must all be refused.
TEST(Shard, ReadsOnlyIOfNWithIFromOneToN) {
    EXPECT_EQ(Shard::parse("2/8")->number, 2u);
    EXPECT_EQ(Shard::parse("8/8")->count, 8u);
    for (const char *bad : {"0/2", "3/2", "2", "/2", "2/", "a/2", "-1/2", "1/2/3", " 1/2", "1/18446744073709551616"}) {
        EXPECT_FALSE(Shard::parse(bad)) << bad;
    }
}

class FileListTest : public ::testing::Test {
  protected:
    // The process id keeps test programs running at the same time out of each other's folder.
    // Clearing first removes what an interrupted run with the same id may have left.
    void SetUp() override {
        root = std::filesystem::path(::testing::TempDir()) / ("file_list_" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "b" / "deep");
        std::filesystem::create_directories(root / "a");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // The parent folder must exist, since ofstream does not create it. The temporary stream closes
    // at the end of its statement, so the file is complete when the path is returned.
    std::string touch(const std::string &name) {
        std::ofstream((root / name).string()) << "p cnf 1 0\n";
        return (root / name).string();
    }
    std::filesystem::path root;
};

// b/z.cnf is both listed and found in the folder, and it is expected twice: first as given, then
// in its sorted place. The .txt and .bak files must be left out.
TEST_F(FileListTest, ListsGivenFilesThenTheFolderRecursivelyInPathOrder) {
    std::string first = touch("b/z.cnf");
    touch("b/deep/y.cnf");
    touch("a/x.cnf");
    touch("a/notes.txt");
    touch("a/x.cnf.bak");
    touch("a/w.cnf.xz");
    FileList list = list_instance_files({{first}, root.string()});
    ASSERT_EQ(list.error, "");
    std::vector<std::string> expected = {first, (root / "a/w.cnf.xz").string(), (root / "a/x.cnf").string(), (root / "b/deep/y.cnf").string(),
                                         (root / "b/z.cnf").string()};
    EXPECT_EQ(list.paths, expected);
    // Dropping the last path must change the digest.
    EXPECT_NE(file_list_digest(list.paths), file_list_digest({expected.begin(), expected.end() - 1}));
}

TEST_F(FileListTest, NamesTheMissingFileOrTheEmptyFolder) {
    FileList missing = list_instance_files({{(root / "nothing.cnf").string()}, std::nullopt});
    EXPECT_EQ(missing.error, "cnf: " + (root / "nothing.cnf").string() + ": no such file");
    FileList empty = list_instance_files({{}, (root / "a").string()});
    EXPECT_EQ(empty.error, "cnf_dir: " + (root / "a").string() + " holds no DIMACS file (*.cnf, *.cnf.gz, *.cnf.xz)");
    // Runs after the empty folder check because touch puts a DIMACS file into that same folder.
    FileList not_folder = list_instance_files({{}, touch("a/x.cnf")});
    EXPECT_NE(not_folder.error.find("not a folder"), std::string::npos);
}

}  // namespace
}  // namespace vorn::campaign
