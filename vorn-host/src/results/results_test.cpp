// Outcome classes, nearest-rank percentiles and the grouped figures of a
// real result database in their three forms.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cwchar>
#include <filesystem>
#include <sstream>

#include "results/aggregate.hpp"
#include "results/render.hpp"

namespace vorn::results {
namespace {

// Only the two fields these tests vary are set; fuel, memory and check_answer stay absent unless a
// test fills them in afterwards.
store::OutcomeRecord outcome(const char *name, std::optional<bool> verified) {
    store::OutcomeRecord record;
    record.outcome = name;
    record.last_verified = verified;
    return record;
}

TEST(OutcomeClass, AVerifiedModelCountsHoweverTheCallEnded) {
    // The table pins down the precedence: a last_verified of true wins even over out_of_fuel,
    // while false and absent lead to the same class for returned_success. With no verified model
    // the outcome name decides, and both killed_by_signal and exited_early fall under crash.
    const struct {
        const char *outcome;
        std::optional<bool> verified;
        OutcomeClass expected;
    } cases[] = {
        {"returned_success", true, OutcomeClass::verified_model},
        {"out_of_fuel", true, OutcomeClass::verified_model},
        {"returned_success", false, OutcomeClass::no_model},
        {"returned_success", std::nullopt, OutcomeClass::no_model},
        {"returned_error", false, OutcomeClass::error},
        {"out_of_fuel", std::nullopt, OutcomeClass::out_of_fuel},
        {"timed_out", false, OutcomeClass::timeout},
        {"killed_by_signal", std::nullopt, OutcomeClass::crash},
        {"exited_early", false, OutcomeClass::crash},
        {"unreadable_instance", std::nullopt, OutcomeClass::unreadable},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(classify(outcome(c.outcome, c.verified)), c.expected) << c.outcome;
    }
}

// Shard k/n holds the jobs k-1, k-1+n, k-1+2n and so on, counted from 0. The remainder goes to the
// first shards, so of 10 jobs 1/3 gets one more than 3/3.
TEST(ShardShare, IsTheNumberOfJobsOfTheShard) {
    EXPECT_EQ(shard_share("1/1", 10), 10u);
    EXPECT_EQ(shard_share("1/3", 10), 4u);  // 0, 3, 6, 9
    EXPECT_EQ(shard_share("3/3", 10), 3u);  // 2, 5, 8
    // The first job of shard 4/4 would be number 3, but three jobs end at number 2; the share must
    // come out as 0 and not wrap below it.
    EXPECT_EQ(shard_share("4/4", 3), 0u);
    EXPECT_EQ(shard_share("", 10), 10u);
}

TEST(Percentile, IsNearestRank) {
    // The rank is percent/100 times the number of values, rounded up and counted from 1 in sorted
    // order. Eleven values at 90 percent give 9.9, so rank 10; ten values give exactly rank 9.
    // Four values at 50 percent give rank 2, hence 2 and not the 2.5 an averaging median would
    // return. The unsorted inputs show that callers need not sort first.
    const struct {
        std::vector<double> values;
        int percent;
        double expected;
    } cases[] = {
        {{5}, 50, 5},         {{5}, 90, 5},
        {{4, 1, 3, 2}, 50, 2}, {{4, 1, 3, 2}, 90, 4},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 90, 9},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 90, 10},
        {{3, 1, 2}, 50, 2},
    };
    // The loop copies each case because the table is const; percentile gets a vector it could
    // reorder without changing the table.
    for (auto c : cases) EXPECT_EQ(percentile(c.values, c.percent), c.expected);
    std::vector<double> none;
    // Without values there is no rank to take, so the result is empty instead of a 0 that could
    // pass for a measurement.
    EXPECT_FALSE(percentile(none, 50));
}

// Gives each test a database path of its own process. The tests of one process share that path, so
// the removal before and after a test is what keeps their rows apart.
class SummaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = ::testing::TempDir() + "summary_" + std::to_string(getpid()) + ".sqlite";
        // SQLite in WAL mode keeps -wal and -shm files beside the database, so all three go
        // together. A database left by an aborted run under the same process number would
        // otherwise be reopened with its old campaign, and create_campaign would fail on the
        // existing row.
        for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    }
    void TearDown() override {
        for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    }

    // Queues one generated job; nothing is durable until the caller commits. The peak memory is
    // derived as twice the fuel, and a missing fuel figure leaves both absent, as for a job that
    // ended without counters.
    void add(store::ResultStore &store, std::uint64_t job, std::uint64_t variables, std::uint32_t ratio,
             store::OutcomeRecord result, std::optional<std::int64_t> fuel) {
        store::ResultRow row;
        row.job.job = job;
        row.job.seed = std::string(64, '0');
        row.job.num_variables = variables;
        row.job.clauses_to_variables_ratio = ratio;
        row.outcome = std::move(result);
        // These assignments must follow the move above, which replaces the whole outcome and would
        // wipe them.
        row.outcome.fuel_used = fuel;
        row.outcome.memory_peak = fuel ? std::optional<std::int64_t>(*fuel * 2) : std::nullopt;
        row.outcome.wall_seconds = 0.5;
        store.add(row);
    }

    std::string path;
};

TEST_F(SummaryTest, GroupsPerTrackWithCountsThatAddUp) {
    {
        store::ResultStore store = store::ResultStore::open_for_writing(path);
        store::CampaignRecord campaign;
        // Seven jobs are announced and five added, which is what makes the campaign incomplete in
        // the checks at the end.
        campaign.job_count = 7;
        store.create_campaign(campaign);
        add(store, 0, 20, 4000, outcome("returned_success", true), 100);
        add(store, 1, 20, 4000, outcome("returned_success", false), 300);
        add(store, 2, 20, 4000, outcome("killed_by_signal", std::nullopt), std::nullopt);
        auto unsat = outcome("returned_success", false);
        unsat.check_answer = "unsatisfiable";
        add(store, 3, 10, 5000, unsat, 50);
        add(store, 4, 20, 3000, outcome("out_of_fuel", std::nullopt), 1000);
        store.commit();
    }
    // The inner scope has closed the writing connection by now, so the figures come from what was
    // committed to the file.
    store::ResultStore store = store::ResultStore::open_for_reading(path);
    Summary summary = summarize(store);
    // Five jobs fall into three tracks: 10 variables at 5000, 20 at 3000 and 20 at 4000, the last
    // with jobs 0, 1 and 2.
    ASSERT_EQ(summary.groups.size(), 3u);
    // Tracks in order of variables, then ratio.
    EXPECT_EQ(summary.groups[0].num_variables, 10u);
    EXPECT_EQ(summary.groups[1].clauses_to_variables_ratio, 3000u);
    const Group &busy = summary.groups[2];
    EXPECT_EQ(busy.counts.instances, 3u);
    EXPECT_EQ(busy.counts.of(OutcomeClass::verified_model), 1u);
    EXPECT_EQ(busy.counts.of(OutcomeClass::no_model), 1u);
    EXPECT_EQ(busy.counts.of(OutcomeClass::crash), 1u);
    // The crash has no counters and no fuel figure: two values remain.
    EXPECT_EQ(busy.fuel_used.median, 100);
    // With 100 and 300 the median has rank 1 and the 90th percentile rank 1.8, rounded up to 2.
    EXPECT_EQ(busy.fuel_used.p90, 300);
    EXPECT_TRUE(summary.checked);
    EXPECT_EQ(summary.totals.no_model_unsatisfiable, 1u);
    // Job 1 also ended without a model but carries no check_answer. An absent answer is not
    // counted as "unknown", so this stays 0.
    EXPECT_EQ(summary.totals.no_model_unknown, 0u);
    EXPECT_EQ(summary.totals.no_model_satisfiable, 0u);

    nlohmann::ordered_json json = to_json(summary);
    for (const char *field : {"instances", "verified_models", "no_model", "errors", "out_of_fuel", "timeouts", "crashes"}) {
        // Indexing a mutable JSON object with a missing key inserts null. This assertion stops on
        // such a field before get would throw on it.
        ASSERT_TRUE(json["totals"][field].is_number_integer()) << field;
        std::uint64_t sum = 0;
        for (const auto &group : json["groups"]) sum += group[field].get<std::uint64_t>();
        EXPECT_EQ(sum, json["totals"][field].get<std::uint64_t>()) << field;
    }
    EXPECT_EQ(json["totals"]["instances"], 5);
    EXPECT_EQ(json["groups"][2]["track"]["num_variables"], 20);
    EXPECT_EQ(json["groups"][2]["fuel_used"]["median"], 100);
    EXPECT_EQ(json["groups"][0]["no_model_by_check"]["unsatisfiable"], 1);

    std::string csv = render_csv(summary);
    EXPECT_EQ(csv.substr(0, csv.find('\n')).find("num_variables,clauses_to_variables_ratio,folder,instances"), 0u);
    // The leading newline ties the match to the start of a line. The empty third field is the
    // folder, which a generated track lacks; then come 3 instances, the counts, and 100 and 300 as
    // median and 90th percentile of the fuel.
    EXPECT_NE(csv.find("\n20,4000,,3,1,1,0,0,0,0,0,0,1,0,100,300,"), std::string::npos) << csv;

    EXPECT_EQ(summary.expected_jobs, 7u);
    EXPECT_EQ(json["campaign"]["complete"], false);
    EXPECT_EQ(json["campaign"]["done"], 5);
    std::string table = render_table(summary);
    EXPECT_NE(table.find("5 of 7 jobs of the campaign are done; the campaign is incomplete"), std::string::npos) << table;
    EXPECT_NE(table.find("no model (sat/unsat/unknown)"), std::string::npos);
    EXPECT_NE(table.find("total"), std::string::npos);
}

// Columns as the C library counts them for a UTF-8 terminal, independently of the renderer.
std::size_t terminal_columns(const std::string &line) {
    // Both mbstowcs and wcswidth follow LC_CTYPE, which is global to the process; it is set back
    // to "C", the locale a program starts in, once the width is known.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // A UTF-8 string never decodes to more characters than it has bytes, so the byte length plus a
    // terminator is enough room.
    std::vector<wchar_t> wide(line.size() + 1);
    std::size_t count = std::mbstowcs(wide.data(), line.c_str(), wide.size());
    EXPECT_NE(count, static_cast<std::size_t>(-1)) << "not valid UTF-8: " << line;
    // After a failed conversion the buffer is not measured; -1 stands for the width, the same
    // value wcswidth gives for an unprintable character.
    int width = count == static_cast<std::size_t>(-1) ? -1 : ::wcswidth(wide.data(), count);
    std::setlocale(LC_CTYPE, "C");
    EXPECT_GE(width, 0) << "holds a character a terminal does not print: " << line;
    return static_cast<std::size_t>(width);
}

// Folder names are bytes: whatever they hold, the table and the CSV show them
// escaped, on one line, and the table's columns still line up.
TEST_F(SummaryTest, FolderNamesAreEscapedAndTheTableStaysAligned) {
    // A backslash is itself escaped, so a name that literally contains \x1b cannot look like one
    // holding the escape byte. Valid printable UTF-8 passes unchanged, whereas a stray \xe9 and
    // the encoded control character \xc2\x9b are escaped. The literal before "31m" is split
    // because a hex escape would otherwise swallow the digits after it.
    const struct {
        std::string folder;
        std::string shown;
    } cases[] = {
        {"/data/plain", "/data/plain"},
        {"/data/clear\x1b[2Jscreen", "/data/clear\\x1b[2Jscreen"},
        {"/data/two\nlines\rback", "/data/two\\x0alines\\x0dback"},
        {"/data/latin1 caf\xe9", "/data/latin1 caf\\xe9"},
        {"/data/c1 \xc2\x9b" "31m", "/data/c1 \\xc2\\x9b31m"},
        {"/data/bell\x07 del\x7f", "/data/bell\\x07 del\\x7f"},
        {"/data/back\\slash", "/data/back\\x5cslash"},
        {"/data/caf\xc3\xa9", "/data/caf\xc3\xa9"},
        {"/data/\xe6\xbc\xa2\xe5\xad\x97", "/data/\xe6\xbc\xa2\xe5\xad\x97"},
        {"/data/, \"quoted\"", "/data/, \"quoted\""},
    };
    {
        store::ResultStore store = store::ResultStore::open_for_writing(path);
        store::CampaignRecord campaign;
        campaign.job_count = std::size(cases);
        store.create_campaign(campaign);
        std::uint64_t job = 0;
        for (const auto &c : cases) {
            store::ResultRow row;
            row.job.job = job++;
            row.job.generated = false;
            row.job.path = c.folder + "/instance.cnf";
            row.outcome = outcome("returned_success", true);
            // The job number was already incremented above, so the fuel runs from 1000 to 10000
            // and no group has a figure of 0.
            row.outcome.fuel_used = static_cast<std::int64_t>(1000 * job);
            row.outcome.wall_seconds = 0.25;
            row.outcome.memory_peak = 4096;
            store.add(row);
        }
        store.commit();
    }
    store::ResultStore store = store::ResultStore::open_for_reading(path);
    Summary summary = summarize(store);
    ASSERT_EQ(summary.groups.size(), std::size(cases));
    nlohmann::ordered_json json = to_json(summary);
    EXPECT_NE(std::find_if(json["groups"].begin(), json["groups"].end(),
                           [&](const auto &group) { return group["folder"] == cases[1].folder; }),
              json["groups"].end())
        << "JSON keeps the name as it is";

    std::string table = render_table(summary);
    std::string csv = render_csv(summary);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        // The newline before and the space after pin the name to the first cell of a row.
        EXPECT_NE(table.find("\n" + c.shown + " "), std::string::npos) << table;
        // A name with quotes looks different in CSV: the field is wrapped in quotes and those
        // inside are doubled. It is checked separately after the loop.
        if (c.shown.find('"') == std::string::npos) EXPECT_NE(csv.find("," + c.shown + ","), std::string::npos) << csv;
    }
    EXPECT_NE(csv.find(",\"/data/, \"\"quoted\"\"\","), std::string::npos) << csv;
    for (const std::string &form : {table, csv}) {
        // The cast matters where char is signed: bytes of multibyte characters would be negative
        // there and fail the comparison.
        for (char byte : form) EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << int(byte);
    }
    // One newline for the header and one per group; a raw newline from a folder name would raise
    // the count.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), static_cast<long>(std::size(cases) + 1));

    // Every row of the table (header, groups, total) ends at the same column.
    std::istringstream lines(table);
    std::string line;
    std::vector<std::size_t> widths;
    while (std::getline(lines, line) && line.find("jobs of the campaign") == std::string::npos) {
        widths.push_back(terminal_columns(line));
    }
    // Ten groups plus header and total make 12 lines, so a stray line break in the table would
    // show here as well.
    ASSERT_EQ(widths.size(), std::size(cases) + 2);
    for (std::size_t width : widths) EXPECT_EQ(width, widths.front()) << table;
}

}  // namespace
}  // namespace vorn::results
