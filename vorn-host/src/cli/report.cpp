// `vorn report`: the figures of a result database, per track or folder, as
// a table, JSON or CSV.
#include <filesystem>
#include <memory>
#include <string>

#include "cli/report_plot.hpp"
#include "cli/option_values.hpp"
#include "cli/verb.hpp"
#include "host/output_file.hpp"
#include "host/text_excerpt.hpp"
#include "results/aggregate.hpp"
#include "results/render.hpp"
#include "store/result_store.hpp"

namespace vorn::cli {

namespace {

// The registration below and the usage errors share this name, so the `--help` hint in an error
// points at the verb that was run.
constexpr std::string_view verb_name = "report";

struct ReportOptions {
    std::string database;
    bool json = false;
    bool csv = false;
    std::string plot;
};

int report(const ReportOptions &options) {
    if (options.json && options.csv) return report_usage_error(verb_name, "--json and --csv exclude each other");
    std::error_code missing;
    // With an error code the test does not throw: a path that cannot be examined counts as absent
    // and gets the same message.
    if (!std::filesystem::exists(options.database, missing)) return report_error(options.database + ": no such database");
    std::string text;
    try {
        store::ResultStore store = store::ResultStore::open_for_reading(options.database);
        results::Summary summary = results::summarize(store);
        if (options.json) text = results::to_json(summary).dump(2) + "\n";
        else if (options.csv) text = results::render_csv(summary);
        else text = results::render_table(summary);
        // The plot comes before any output on stdout, so a refused or failed plot exits 1 with
        // stdout still empty.
        if (!options.plot.empty()) {
            std::string error;
            if (!write_report_plot(summary, options.plot, error)) return report_error("--plot: " + error);
        }
    } catch (const store::StoreError &error) {
        return report_error(error.what());
    }
    std::string error;
    if (!host::write_stdout(text, error)) return report_error(error);
    // This note goes to stderr to keep the JSON or CSV on stdout parseable. The path is made
    // printable because it comes from the command line.
    if (!options.plot.empty()) {
        std::fprintf(stderr, "vorn report: plot written to %s\n", host::printable_text(options.plot).c_str());
    }
    return exit_success;
}

VerbAction configure_report(CLI::App &command) {
    // CLI11 keeps references to these fields and writes them while parsing, after this function
    // has returned. The returned action shares ownership, so the options live until it runs.
    auto options = std::make_shared<ReportOptions>();
    command.add_option("DB", options->database, "a result database written by vorn batch")
        ->required()
        ->check(non_empty_value());
    command.add_flag("--json", options->json, R"(print {"totals": {...}, "groups": [...]} as JSON)");
    command.add_flag("--csv", options->csv, "print one CSV line per group");
    command
        .add_option("--plot", options->plot,
                    "also draw, per number of variables, the fraction of verified models and the median fuel "
                    "against the clause ratio into FILE (.svg or .png)")
        ->type_name("FILE")
        ->check(non_empty_value());
    return [options] { return report(*options); };
}

const VerbRegistration registration{verb_name, "Summarize a result database per track or folder", configure_report};

}  // namespace

}  // namespace vorn::cli
