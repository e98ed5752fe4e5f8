// Rendering of run reports; absent figures (a child that died before it could
// read the counters) show as "unknown" in the table and null in JSON.
#include "host/report.hpp"

#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "host/signal_name.hpp"
#include "host/text_excerpt.hpp"

namespace vorn::host {

namespace {

// Three decimals, rounded: 1.23456 becomes "1.235 s". A value too long for the buffer is cut by
// snprintf, which still ends the text with a null.
std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Padded with zeros to the full 16 digits, so 255 gives "0x00000000000000ff". That is 18
// characters and a terminator, which the buffer holds.
std::string format_hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
    return text;
}

// Only the last delivery has a verdict, so the count is printed alone and the judgement speaks of
// that one. With three deliveries and a good last one the text is "3; the last one satisfies every
// clause".
std::string describe_deliveries(const RunReport &report) {
    std::string text = std::to_string(report.result.deliveries);
    if (!report.last_delivery) return text + " (nothing to check)";
    if (report.last_delivery->satisfies) return text + "; the last one satisfies every clause";
    return text + "; the last one does not satisfy every clause: " + report.last_delivery->reason;
}

std::string describe_fuel(const RunReport &report) {
    std::string budget = "budget " + std::to_string(report.result.fuel_budget);
    if (!report.result.counters) return budget + ", used unknown, left unknown";
    std::int64_t left = report.result.counters->fuel_remaining;
    // The subtraction is done unsigned because the remaining fuel may be negative, and a signed
    // subtraction could then overflow, which is undefined. Ordinary values come out as expected:
    // budget 1000 with 250 left gives 750 used, and budget 100 with -5 left gives 105. fuel_json
    // repeats this formula, so the two must change together.
    std::int64_t used = static_cast<std::int64_t>(static_cast<std::uint64_t>(report.result.fuel_budget) -
                                                  static_cast<std::uint64_t>(left));
    return budget + ", used " + std::to_string(used) + ", left " + std::to_string(left);
}

// Decimal comes first, the same form describe_outcome uses for the printed signature, so the two
// can be compared by eye.
std::string describe_signature(const RunReport &report) {
    if (!report.result.counters) return "unknown";
    std::uint64_t signature = report.result.counters->runtime_signature;
    return std::to_string(signature) + " (" + format_hex(signature) + ")";
}

std::string describe_memory(const RunReport &report) {
    if (!report.result.counters) return "unknown";
    const CounterValues &c = *report.result.counters;
    return "current " + std::to_string(c.curr_memory_usage) + ", total " + std::to_string(c.total_memory_usage) +
           ", peak " + std::to_string(c.max_memory_usage) + " bytes";
}

// `pick` runs only when the counters exist, so it needs no check of its own. It is a plain
// function pointer, which means a lambda passed here must capture nothing.
nlohmann::ordered_json counters_or_null(const RunReport &report, nlohmann::ordered_json (*pick)(const CounterValues &)) {
    return report.result.counters ? pick(*report.result.counters) : nlohmann::ordered_json(nullptr);
}

// "last_satisfies" is present in each case: true, false, or null when nothing was judged. "reason"
// appears only beside false.
nlohmann::ordered_json deliveries_json(const RunReport &report) {
    nlohmann::ordered_json deliveries = {{"count", report.result.deliveries}};
    if (report.last_delivery) {
        deliveries["last_satisfies"] = report.last_delivery->satisfies;
        if (!report.last_delivery->satisfies) deliveries["reason"] = report.last_delivery->reason;
    } else {
        deliveries["last_satisfies"] = nullptr;
    }
    return deliveries;
}

nlohmann::ordered_json fuel_json(const RunReport &report) {
    // All three keys are created at once because ordered_json keeps insertion order. Filling in
    // "remaining" before "used" below therefore does not change their places in the output.
    nlohmann::ordered_json fuel = {{"budget", report.result.fuel_budget}, {"used", nullptr}, {"remaining", nullptr}};
    if (report.result.counters) {
        std::int64_t left = report.result.counters->fuel_remaining;
        fuel["remaining"] = left;
        fuel["used"] = static_cast<std::int64_t>(static_cast<std::uint64_t>(report.result.fuel_budget) -
                                                 static_cast<std::uint64_t>(left));
    }
    return fuel;
}

// "module_loaded" is written each time, since false tells a crash at load time from one during the
// call. The other two keys appear only when they have something to say, so a reader must treat a
// missing key as "no".
void add_crash_details(const RunResult &result, nlohmann::ordered_json &json) {
    json["module_loaded"] = result.module_loaded;
    if (result.result_lost) json["result_lost"] = true;
    if (!result.cut_short.empty()) json["cut_short"] = result.cut_short;
}

void add_outcome_details(const RunResult &result, nlohmann::ordered_json &json) {
    switch (result.outcome) {
        case Outcome::returned_error: json["error"] = result.error_message; break;
        case Outcome::out_of_fuel:
            json["exit_status"] = result.exit_status;
            // Null means that the module's output held no signature line that could be parsed. The
            // key itself stays, so this differs from an outcome to which no signature applies.
            json["printed_signature"] =
                result.printed_signature ? nlohmann::ordered_json(*result.printed_signature) : nlohmann::ordered_json(nullptr);
            break;
        case Outcome::killed_by_signal:
            json["signal"] = signal_name(result.signal);
            json["signal_number"] = result.signal;
            add_crash_details(result, json);
            break;
        case Outcome::exited_early:
            json["exit_status"] = result.exit_status;
            add_crash_details(result, json);
            break;
        // These outcomes add no keys; the time limit is written by to_json for every run that had
        // one.
        case Outcome::returned_success:
        case Outcome::timed_out: break;
    }
}

}  // namespace

RunReport make_report(std::string module_path, std::string instance, const vorn_challenge &challenge,
                      std::optional<double> timeout_seconds, RunResult result) {
    RunReport report;
    report.module_path = std::move(module_path);
    report.instance = std::move(instance);
    report.num_variables = challenge.num_variables;
    report.num_clauses = challenge.clauses.len;
    // Stops at the first empty clause, as one is enough. An instance with no clauses at all leaves
    // the flag false.
    for (std::uint64_t i = 0; i < challenge.clauses.len && !report.has_empty_clause; ++i) {
        report.has_empty_clause = challenge.clauses.ptr[i].len == 0;
    }
    report.timeout_seconds = timeout_seconds;
    // Must come before `result` is moved into the report, because the verdict is computed from its
    // last delivery. The count decides whether there is one to judge, so an empty delivery is
    // still verified.
    if (result.deliveries > 0) report.last_delivery = verify_solution(challenge, result.last_delivery);
    report.result = std::move(result);
    return report;
}

namespace {

std::string crashed(const RunResult &result) {
    return result.module_loaded ? "crashed: " : "crashed while loading the module: ";
}

std::string cut_short_note(const RunResult &result) {
    return result.cut_short.empty() ? "" : "; " + result.cut_short + " was cut short";
}

// What the module printed, with a note of what was not kept.
std::string describe_module_output(const RunResult &result) {
    // With 500 bytes dropped and 1000 kept, the text starts with "[500 earlier bytes dropped; the
    // last 1000 follow]" on a line of its own.
    if (result.module_output_dropped == 0) return result.module_output;
    return "[" + std::to_string(result.module_output_dropped) + " earlier bytes dropped; the last " +
           std::to_string(result.module_output.size()) + " follow]\n" + result.module_output;
}

}  // namespace

std::string describe_outcome(const RunReport &report) {
    const RunResult &result = report.result;
    switch (result.outcome) {
        case Outcome::returned_success: return "returned success";
        case Outcome::returned_error: return "returned the error \"" + result.error_message + "\"";
        case Outcome::out_of_fuel:
            return "out of fuel: the module ended the process with exit status " +
                   std::to_string(result.exit_status) +
                   (result.printed_signature ? ", printing the signature " + std::to_string(*result.printed_signature)
                                             : ", without a signature line");
        case Outcome::killed_by_signal:
            return crashed(result) + "killed by " + describe_signal(result.signal) + cut_short_note(result);
        case Outcome::exited_early:
            // Tested first because decode_exit files a lost result under exited_early too. The
            // general text below would wrongly say that the process ended before entry_point
            // returned.
            if (result.result_lost) {
                return "crashed: entry_point returned, but its result was lost: the module had closed the "
                       "child's report channel";
            }
            return crashed(result) + "the process ended with exit status " + std::to_string(result.exit_status) +
                   (result.module_loaded ? " before entry_point returned" : "") + cut_short_note(result);
        case Outcome::timed_out:
            // The configured limit is preferred; the measured wall time stands in when the report
            // carries no limit.
            return "timed out: killed after " +
                   format_seconds(report.timeout_seconds ? *report.timeout_seconds : result.wall_seconds);
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new outcome is not handled.
    return "unknown";
}

std::string render_table(const RunReport &report) {
    std::vector<std::pair<std::string, std::string>> rows = {
        // Paths are bytes: shown escaped, so that a name cannot drive the terminal.
        {"module", printable_text(report.module_path)},
        {"instance", printable_text(report.instance) + " (" + std::to_string(report.num_variables) + " variables, " +
                         std::to_string(report.num_clauses) + " clauses" +
                         (report.has_empty_clause ? "; it contains an empty clause, so it is unsatisfiable)" : ")")},
        {"outcome", describe_outcome(report)},
        {"deliveries", describe_deliveries(report)},
        {"fuel", describe_fuel(report)},
        {"runtime signature", describe_signature(report)},
        {"memory", describe_memory(report)},
        {"wall time", format_seconds(report.result.wall_seconds)},
    };
    // Kept as the last row because it may run over several lines, which would break up the columns
    // of rows after it.
    if (!report.result.module_output.empty()) rows.emplace_back("module output", describe_module_output(report.result));
    std::string table;
    for (const auto &[name, value] : rows) {
        table += name;
        // The longest label, "runtime signature", has 17 characters, so a width of 19 leaves at
        // least two spaces; "fuel" gets 15. A label longer than 19 would make the unsigned
        // difference wrap to a huge count, so widen the column before adding one.
        table.append(19 - name.size(), ' ');
        table += value;
        // Module output often ends in its own line feed, and a second one would leave a blank
        // line.
        if (table.back() != '\n') table += '\n';
    }
    return table;
}

nlohmann::ordered_json to_json(const RunReport &report) {
    nlohmann::ordered_json json = {
        {"module", report.module_path},
        {"instance",
         {{"source", report.instance},
          {"num_variables", report.num_variables},
          {"num_clauses", report.num_clauses},
          {"has_empty_clause", report.has_empty_clause}}},
        {"outcome", outcome_name(report.result.outcome)},
        {"deliveries", deliveries_json(report)},
        {"fuel", fuel_json(report)},
        {"runtime_signature",
         counters_or_null(report, [](const CounterValues &c) { return nlohmann::ordered_json(c.runtime_signature); })},
        {"memory", counters_or_null(report,
                                    [](const CounterValues &c) {
                                        // Each inner pair begins with a string, which makes the
                                        // library build an object rather than an array of arrays.
                                        return nlohmann::ordered_json{{"current", c.curr_memory_usage},
                                                              {"total", c.total_memory_usage},
                                                              {"peak", c.max_memory_usage}};
                                    })},
        {"wall_seconds", report.result.wall_seconds},
    };
    // Left out, not null, when the run had no limit.
    if (report.timeout_seconds) json["timeout_seconds"] = *report.timeout_seconds;
    add_outcome_details(report.result, json);
    if (!report.result.module_output.empty()) json["module_output"] = report.result.module_output;
    // The table puts this count inside the output text; here it is a separate number, so
    // "module_output" holds only what was kept from the module.
    if (report.result.module_output_dropped > 0) json["module_output_dropped_bytes"] = report.result.module_output_dropped;
    return json;
}

}  // namespace vorn::host
