/*
 * Folds the shard databases into the main one in two passes: the first compares each shard's
 * campaign with the main one, the second copies rows. When the main database holds no campaign,
 * the first shard's is relabelled as the whole campaign and stored once every shard has matched
 * it. The added count is the difference of the main store's finished count before and after
 * copying, so jobs it already held do not count.
 */
#include "cluster/merge.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "cluster/shard_files.hpp"
#include "store/result_store.hpp"

namespace vorn::cluster {

namespace {

// Rows copied between commits: bounds the open transaction of a large shard.
constexpr std::size_t rows_per_commit = 10'000;

// The fields in which two databases' campaigns differ, as "name" list text.
std::string campaign_differences(const store::CampaignRecord &main, const store::CampaignRecord &shard) {
    // Start time, host, program version and shard label are not compared, so shards run on
    // different machines still count as one campaign. Differing fuel and job count give "fuel,
    // job_count".
    std::vector<std::string> differing;
    if (main.definition != shard.definition) differing.push_back("definition");
    if (main.module_sha256 != shard.module_sha256) differing.push_back("module_sha256");
    if (main.fuel != shard.fuel) differing.push_back("fuel");
    if (main.job_count != shard.job_count) differing.push_back("job_count");
    if (main.file_list_sha256 != shard.file_list_sha256) differing.push_back("file_list_sha256");
    std::string list;
    for (const std::string &field : differing) list += (list.empty() ? "" : ", ") + field;
    return list;
}

store::CampaignRecord shard_campaign(store::ResultStore &shard, const ShardFile &file) {
    std::optional<store::CampaignRecord> campaign = shard.campaign();
    if (!campaign) throw store::StoreError(file.path + " holds no campaign");
    // A renamed file is caught here: a record of shard 1/2 inside a file named shard-2-of-2 is
    // refused.
    if (campaign->shard != file.shard.to_text()) {
        throw store::StoreError(file.path + " holds shard " + campaign->shard + ", not the " + file.shard.to_text() +
                                " its name says");
    }
    return *campaign;
}

// Checks every shard before the first write, so a stray file from another
// campaign leaves the main database as it was.
void check_shards(const std::vector<ShardFile> &files, const store::CampaignRecord &main, const std::string &main_path) {
    for (const ShardFile &file : files) {
        store::ResultStore shard = store::ResultStore::open_for_reading(file.path);
        std::string differing = campaign_differences(main, shard_campaign(shard, file));
        if (!differing.empty()) {
            throw store::StoreError(file.path + " holds a different campaign from " + main_path + " (" + differing +
                                    " differ); move it away to merge the others");
        }
    }
}

void copy_rows(const ShardFile &file, store::ResultStore &main) {
    store::ResultStore shard = store::ResultStore::open_for_reading(file.path);
    try {
        shard.for_each([&](const store::ResultRow &row) {
            main.add(row);
            if (main.pending() >= rows_per_commit) main.commit();
        });
        // Commits what is left below the threshold: 25,000 pending rows go in as 10,000, 10,000
        // and 5,000.
        main.commit();
    } catch (...) {
        // Batches committed earlier stay in the main database; a repeated merge leaves those rows
        // alone and adds the others.
        main.abandon();
        throw;
    }
}

}  // namespace

MergeReport merge_shards(const std::string &main_database) {
    std::vector<ShardFile> files = find_shard_databases(main_database);
    std::error_code error;
    // Must come before open_for_writing, which would create the file, so that a mistyped path
    // leaves no empty database behind.
    if (files.empty() && !std::filesystem::exists(main_database, error)) {
        throw store::StoreError(main_database + ": no such database, and no shard databases beside it");
    }
    store::ResultStore main = store::ResultStore::open_for_writing(main_database);
    std::optional<store::CampaignRecord> campaign = main.campaign();
    if (!campaign) {
        if (files.empty()) throw store::StoreError(main_database + " holds no campaign and has no shard databases beside it");
        store::ResultStore first = store::ResultStore::open_for_reading(files.front().path);
        campaign = shard_campaign(first, files.front());
        // The main database stands for the whole campaign, so a label such as 1/2 becomes 1/1.
        campaign->shard = campaign::Shard{}.to_text();
        // Runs before create_campaign, so a mismatch among the shards leaves the main database
        // without a campaign.
        check_shards(files, *campaign, main_database);
        main.create_campaign(*campaign);
    } else {
        check_shards(files, *campaign, main_database);
    }
    MergeReport report{.shard_files = files.size(), .job_count = campaign->job_count};
    std::uint64_t before = main.finished_count();
    for (const ShardFile &file : files) copy_rows(file, main);
    report.finished = main.finished_count();
    report.added = report.finished - before;
    return report;
}

}  // namespace vorn::cluster
