/*
 * Turns a Summary into three forms: an aligned text table, JSON and CSV. The table is built as
 * rows of text cells, header first and totals last, and padded only once all the rows are known,
 * because a column's width depends on its widest cell. The table and the JSON leave out solver
 * answers when no job was checked, while the CSV keeps its columns fixed and leaves such fields
 * empty. An unknown figure is a dash in the table, null in JSON and an empty field in CSV, so it
 * cannot be mistaken for zero.
 */
#include "results/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/text_excerpt.hpp"

namespace vorn::results {

namespace {

using Row = std::vector<std::string>;

// For fuel and memory, which are integers held as doubles: 1500.0 reads "1500".
std::string whole(const std::optional<double> &value) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", *value);
    return text;
}

std::string seconds(const std::optional<double> &value) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *value);
    return text;
}

// Asks the totals, not a single group, so that header and add_figures agree on the column in every
// row.
bool any_unreadable(const Summary &summary) { return summary.totals.of(OutcomeClass::unreadable) > 0; }

// The names must stay in the order in which render_table and add_figures push their cells; nothing
// else ties a heading to its figures.
Row header(const Summary &summary, bool files) {
    Row row = files ? Row{"folder"} : Row{"variables", "ratio"};
    for (const char *name : {"instances", "verified", summary.checked ? "no model (sat/unsat/unknown)" : "no model",
                             "errors", "out of fuel", "timeouts", "crashes"}) {
        row.push_back(name);
    }
    if (any_unreadable(summary)) row.push_back("unreadable");
    for (const char *name : {"fuel p50", "fuel p90", "wall p50 s", "wall p90 s", "peak mem p50", "peak mem p90"}) {
        row.push_back(name);
    }
    return row;
}

// With answers a cell reads like "5 (2/3/1)". The three numbers cover every job without a verified
// model that was checked, including those that crashed or timed out, so they need not add up to
// the first.
std::string no_model_cell(const Summary &summary, const Counts &counts) {
    std::string cell = std::to_string(counts.of(OutcomeClass::no_model));
    if (!summary.checked) return cell;
    return cell + " (" + std::to_string(counts.no_model_satisfiable) + "/" + std::to_string(counts.no_model_unsatisfiable) +
           "/" + std::to_string(counts.no_model_unknown) + ")";
}

// Appends the cells after the leading name columns, for a group and for the totals alike. A cell
// added here needs a heading at the same place in header.
void add_figures(Row &row, const Summary &summary, const Counts &counts, const Spread &fuel, const Spread &wall,
                 const Spread &memory) {
    row.push_back(std::to_string(counts.instances));
    row.push_back(std::to_string(counts.of(OutcomeClass::verified_model)));
    row.push_back(no_model_cell(summary, counts));
    for (OutcomeClass kind : {OutcomeClass::error, OutcomeClass::out_of_fuel, OutcomeClass::timeout, OutcomeClass::crash}) {
        row.push_back(std::to_string(counts.of(kind)));
    }
    if (any_unreadable(summary)) row.push_back(std::to_string(counts.of(OutcomeClass::unreadable)));
    row.insert(row.end(), {whole(fuel.median), whole(fuel.p90), seconds(wall.median), seconds(wall.p90),
                           whole(memory.median), whole(memory.p90)});
}

// Expects at least one row, and no row longer than the first, which sets the number of columns.
// The first `text_columns` columns are padded on the right, the others on the left: at width 5,
// "12" becomes three blanks and "12".
std::string aligned(const std::vector<Row> &rows, std::size_t text_columns) {
    // Cells are padded by the columns they take on a terminal, not by their bytes.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const Row &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], host::display_width(row[i]));
    }
    std::string table;
    for (const Row &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The subtraction cannot wrap below zero, because widths[i] is the largest display
            // width in this column.
            std::string pad(widths[i] - host::display_width(row[i]), ' ');
            // Names read from the left, figures line up on the right.
            line += i < text_columns ? row[i] + pad : pad + row[i];
            if (i + 1 < row.size()) line += "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        table += line + "\n";
    }
    return table;
}

// The first group decides the layout for the whole table; a summary without groups gets the track
// columns.
bool is_file_summary(const Summary &summary) { return !summary.groups.empty() && !summary.groups.front().generated; }

// `integral` writes fuel and memory as JSON integers, without a decimal point, while wall time
// keeps its fraction. Both keys are present even when a value is null.
nlohmann::ordered_json spread_json(const Spread &spread, bool integral) {
    auto value = [integral](const std::optional<double> &v) {
        if (!v) return nlohmann::ordered_json(nullptr);
        return integral ? nlohmann::ordered_json(static_cast<std::int64_t>(std::llround(*v))) : nlohmann::ordered_json(*v);
    };
    return {{"median", value(spread.median)}, {"p90", value(spread.p90)}};
}

// Unlike the table, this writes "unreadable" even when it is zero, so readers can rely on the key.
// "no_model_by_check" appears only when some job in the whole summary was checked, and then for
// each group.
nlohmann::ordered_json counts_json(const Summary &summary, const Counts &counts, const Spread &fuel, const Spread &wall,
                                   const Spread &memory) {
    nlohmann::ordered_json json = {
        {"instances", counts.instances},
        {"verified_models", counts.of(OutcomeClass::verified_model)},
        {"no_model", counts.of(OutcomeClass::no_model)},
        {"errors", counts.of(OutcomeClass::error)},
        {"out_of_fuel", counts.of(OutcomeClass::out_of_fuel)},
        {"timeouts", counts.of(OutcomeClass::timeout)},
        {"crashes", counts.of(OutcomeClass::crash)},
        {"unreadable", counts.of(OutcomeClass::unreadable)},
    };
    if (summary.checked) {
        json["no_model_by_check"] = {{"satisfiable", counts.no_model_satisfiable},
                                     {"unsatisfiable", counts.no_model_unsatisfiable},
                                     {"unknown", counts.no_model_unknown}};
    }
    json["fuel_used"] = spread_json(fuel, true);
    json["wall_seconds"] = spread_json(wall, false);
    json["memory_peak"] = spread_json(memory, true);
    return json;
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a,"b" becomes "a,""b""".
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string csv_number(const std::optional<double> &value, bool integral) {
    if (!value) return "";
    char text[40];
    std::snprintf(text, sizeof text, integral ? "%.0f" : "%.9g", *value);
    return text;
}

}  // namespace

std::string completeness_line(const Summary &summary) {
    std::uint64_t finished = summary.totals.instances;
    // At least as many counts as done, so a summary whose expected_jobs stayed 0 is reported as
    // complete.
    if (finished >= summary.expected_jobs) return "all " + std::to_string(finished) + " jobs of the campaign are done\n";
    return std::to_string(finished) + " of " + std::to_string(summary.expected_jobs) +
           " jobs of the campaign are done; the campaign is incomplete (run vorn batch on it again to finish it)\n";
}

std::string render_table(const Summary &summary) {
    bool files = is_file_summary(summary);
    std::vector<Row> rows = {header(summary, files)};
    for (const Group &group : summary.groups) {
        // The widths are measured on this printable form, the same text that is shown.
        Row row = files ? Row{host::printable_text(group.folder)}
                        : Row{std::to_string(group.num_variables), std::to_string(group.clauses_to_variables_ratio)};
        add_figures(row, summary, group.counts, group.fuel_used, group.wall_seconds, group.memory_peak);
        rows.push_back(std::move(row));
    }
    // The empty second cell stands under "ratio"; without it the totals would shift one column to
    // the left.
    Row total = files ? Row{"total"} : Row{"total", ""};
    add_figures(total, summary, summary.totals, summary.fuel_used, summary.wall_seconds, summary.memory_peak);
    rows.push_back(std::move(total));
    // A folder name is the one left-aligned column; variables and ratio are figures and line up on
    // the right.
    return aligned(rows, files ? 1 : 0) + completeness_line(summary);
}

nlohmann::ordered_json to_json(const Summary &summary) {
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const Group &group : summary.groups) {
        // Starts as an explicit object so that the track or folder comes first and update can
        // append the counts after it; ordered_json keeps insertion order.
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        if (group.generated) {
            json["track"] = {{"num_variables", group.num_variables},
                             {"clauses_to_variables_ratio", group.clauses_to_variables_ratio}};
        } else {
            // The folder goes in as stored, without the printable_text step that the table and the
            // CSV apply.
            json["folder"] = group.folder;
        }
        json.update(counts_json(summary, group.counts, group.fuel_used, group.wall_seconds, group.memory_peak));
        groups.push_back(std::move(json));
    }
    // Brace lists of pairs that start with a string become JSON objects. `groups` is moved in, as
    // it is not needed again.
    return {{"campaign",
             {{"jobs", summary.expected_jobs},
              {"done", summary.totals.instances},
              {"complete", summary.totals.instances >= summary.expected_jobs}}},
            {"totals", counts_json(summary, summary.totals, summary.fuel_used, summary.wall_seconds, summary.memory_peak)},
            {"groups", std::move(groups)}};
}

// One line per group and no totals line, so a reader can sum a column without counting jobs twice.
// The columns do not depend on the data.
std::string render_csv(const Summary &summary) {
    std::string csv =
        "num_variables,clauses_to_variables_ratio,folder,instances,verified_models,no_model,no_model_satisfiable,"
        "no_model_unsatisfiable,no_model_unknown,errors,out_of_fuel,timeouts,crashes,unreadable,fuel_used_median,"
        "fuel_used_p90,wall_seconds_median,wall_seconds_p90,memory_peak_median,memory_peak_p90\n";
    for (const Group &group : summary.groups) {
        const Counts &c = group.counts;
        // The fields follow the heading text above one for one. A track leaves the folder empty,
        // and a folder leaves the two track fields empty instead of writing their zeros.
        Row fields = {group.generated ? std::to_string(group.num_variables) : "",
                      group.generated ? std::to_string(group.clauses_to_variables_ratio) : "",
                      csv_field(host::printable_text(group.folder)),
                      std::to_string(c.instances),
                      std::to_string(c.of(OutcomeClass::verified_model)),
                      std::to_string(c.of(OutcomeClass::no_model)),
                      summary.checked ? std::to_string(c.no_model_satisfiable) : "",
                      summary.checked ? std::to_string(c.no_model_unsatisfiable) : "",
                      summary.checked ? std::to_string(c.no_model_unknown) : "",
                      std::to_string(c.of(OutcomeClass::error)),
                      std::to_string(c.of(OutcomeClass::out_of_fuel)),
                      std::to_string(c.of(OutcomeClass::timeout)),
                      std::to_string(c.of(OutcomeClass::crash)),
                      std::to_string(c.of(OutcomeClass::unreadable)),
                      csv_number(group.fuel_used.median, true),
                      csv_number(group.fuel_used.p90, true),
                      csv_number(group.wall_seconds.median, false),
                      csv_number(group.wall_seconds.p90, false),
                      csv_number(group.memory_peak.median, true),
                      csv_number(group.memory_peak.p90, true)};
        // The comma goes before each field but the first, so empty fields at the end still keep
        // their places.
        for (std::size_t i = 0; i < fields.size(); ++i) csv += (i == 0 ? "" : ",") + fields[i];
        csv += "\n";
    }
    return csv;
}

}  // namespace vorn::results
