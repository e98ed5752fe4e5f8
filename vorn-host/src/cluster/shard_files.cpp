/*
 * Makes the file names of a cluster run and recognises shard databases among the files of a
 * folder. Building and parsing use the same two infixes, and the batch script is put together from
 * the same prefix and suffix, so a changed name format has to stay consistent in all three.
 */
#include "cluster/shard_files.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>

namespace vorn::cluster {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view shard_infix = ".shard-";
constexpr std::string_view of_infix = "-of-";

std::optional<std::uint64_t> parse_count(std::string_view text) {
    // Nineteen digits always fit in 64 bits, so no value can overflow. Refusing a leading zero
    // also refuses 0 itself, so a result is at least 1.
    if (text.empty() || text.size() > 19 || text.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit; for "2-wal" that is before the
    // end, so the name is refused.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "I-of-N" with 1 <= I <= N, digits only, no leading zeros.
std::optional<campaign::Shard> parse_shard_suffix(std::string_view suffix) {
    auto of = suffix.find(of_infix);
    if (of == std::string_view::npos) return std::nullopt;
    auto number = parse_count(suffix.substr(0, of));
    auto count = parse_count(suffix.substr(of + of_infix.size()));
    if (!number || !count || *number > *count) return std::nullopt;
    return campaign::Shard{*number, *count};
}

}  // namespace

std::string shard_database_prefix(const std::string &main_database) { return main_database + std::string(shard_infix); }
std::string shard_count_suffix(std::uint64_t count) { return std::string(of_infix) + std::to_string(count); }

std::string shard_database_path(const std::string &main_database, const campaign::Shard &shard) {
    return shard_database_prefix(main_database) + std::to_string(shard.number) + shard_count_suffix(shard.count);
}

std::string campaign_file_path(const std::string &main_database) { return main_database + ".campaign.json"; }
std::string batch_script_path(const std::string &main_database) { return main_database + ".slurm.sh"; }
std::string task_log_pattern(const std::string &main_database) { return main_database + ".slurm-%A_%a.log"; }
std::string merge_log_pattern(const std::string &main_database) { return main_database + ".slurm-merge-%j.log"; }

std::vector<ShardFile> find_shard_databases(const std::string &main_database) {
    fs::path main(main_database);
    // A bare file name has no parent path; its shards are then looked for in the current folder.
    fs::path folder = main.parent_path().empty() ? fs::path(".") : main.parent_path();
    std::string prefix = main.filename().string() + std::string(shard_infix);
    std::vector<ShardFile> shards;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !entry.is_regular_file(error)) continue;
        // The path is rebuilt from main_database to keep the caller's spelling: "r.sqlite" yields
        // "r.sqlite.shard-1-of-2" without a leading "./". This finds the same file because the
        // parser accepts just one spelling of each number.
        if (auto shard = parse_shard_suffix(std::string_view(name).substr(prefix.size())))
            shards.push_back({shard_database_path(main_database, *shard), *shard});
    }
    std::sort(shards.begin(), shards.end(), [](const ShardFile &a, const ShardFile &b) {
        // Directory order is unspecified; comparing numbers puts shard 10 after shard 9, where
        // text order would put it before shard 2.
        return std::tie(a.shard.count, a.shard.number) < std::tie(b.shard.count, b.shard.number);
    });
    return shards;
}

}  // namespace vorn::cluster
