/*
 * Turns a finished row into one line of JSON and back, so that it can cross the pipe from a worker
 * process to the parent. The encoder and decoder share key names by hand: a field added to one
 * side needs its twin on the other. Optional fields travel as null rather than being left out, and
 * the decoder demands that the keys be present. A second kind of message carries just a reason,
 * and decoding tells the two apart by its key.
 */
#include "executor/result_message.hpp"

#include <nlohmann/json.hpp>

namespace vorn::executor {

namespace {

using nlohmann::json;

// Null keeps an absent value distinct from a real zero, false or empty string.
template <typename T>
json optional_json(const std::optional<T> &value) {
    return value ? json(*value) : json(nullptr);
}

// The inverse of optional_json. A value of an unsuitable type makes get() throw, which
// decode_message catches.
template <typename T>
std::optional<T> optional_from(const json &value) {
    if (value.is_null()) return std::nullopt;
    return value.get<T>();
}

// The keys here must match those read by job_from; "ratio" stands for clauses_to_variables_ratio
// on both sides.
json job_json(const store::JobRecord &job) {
    return {{"job", job.job},
            {"generated", job.generated},
            {"seed", job.seed},
            {"ratio", job.clauses_to_variables_ratio},
            {"instance", job.instance},
            {"path", job.path},
            {"file_sha256", job.file_sha256},
            {"num_variables", optional_json(job.num_variables)},
            {"num_clauses", optional_json(job.num_clauses)}};
}

// Keys pair with outcome_from. Fields that do not apply to an outcome, such as signal after a
// normal return, are sent as null.
json outcome_json(const store::OutcomeRecord &o) {
    return {{"outcome", o.outcome},
            {"deliveries", o.deliveries},
            {"last_verified", optional_json(o.last_verified)},
            {"fuel_used", optional_json(o.fuel_used)},
            {"runtime_signature", optional_json(o.runtime_signature)},
            {"memory_current", optional_json(o.memory_current)},
            {"memory_total", optional_json(o.memory_total)},
            {"memory_peak", optional_json(o.memory_peak)},
            {"wall_seconds", o.wall_seconds},
            {"exit_status", optional_json(o.exit_status)},
            {"signal", optional_json(o.signal)},
            {"message", o.message},
            {"check_answer", optional_json(o.check_answer)},
            {"finished_at", o.finished_at}};
}

// at() throws on a missing key, so an incomplete message is rejected instead of yielding a row
// with default values.
store::JobRecord job_from(const json &j) {
    store::JobRecord job;
    job.job = j.at("job").get<std::uint64_t>();
    job.generated = j.at("generated").get<bool>();
    job.seed = j.at("seed").get<std::string>();
    job.clauses_to_variables_ratio = j.at("ratio").get<std::uint32_t>();
    job.instance = j.at("instance").get<std::uint64_t>();
    job.path = j.at("path").get<std::string>();
    job.file_sha256 = j.at("file_sha256").get<std::string>();
    job.num_variables = optional_from<std::uint64_t>(j.at("num_variables"));
    job.num_clauses = optional_from<std::uint64_t>(j.at("num_clauses"));
    return job;
}

// The template arguments must follow the field types of the record: counters are signed 64-bit,
// while runtime_signature is unsigned and may use the top bit.
store::OutcomeRecord outcome_from(const json &j) {
    store::OutcomeRecord o;
    o.outcome = j.at("outcome").get<std::string>();
    o.deliveries = j.at("deliveries").get<std::uint64_t>();
    o.last_verified = optional_from<bool>(j.at("last_verified"));
    o.fuel_used = optional_from<std::int64_t>(j.at("fuel_used"));
    o.runtime_signature = optional_from<std::uint64_t>(j.at("runtime_signature"));
    o.memory_current = optional_from<std::int64_t>(j.at("memory_current"));
    o.memory_total = optional_from<std::int64_t>(j.at("memory_total"));
    o.memory_peak = optional_from<std::int64_t>(j.at("memory_peak"));
    o.wall_seconds = j.at("wall_seconds").get<double>();
    o.exit_status = optional_from<std::int64_t>(j.at("exit_status"));
    o.signal = optional_from<std::int64_t>(j.at("signal"));
    o.message = j.at("message").get<std::string>();
    o.check_answer = optional_from<std::string>(j.at("check_answer"));
    o.finished_at = j.at("finished_at").get<std::string>();
    return o;
}

}  // namespace

// An indent of -1 puts the whole object on one line, and JSON escapes line breaks within strings.
// The worker's newline can therefore mark the end of a message, even when an error text spans
// several lines.
std::string encode_result(const store::ResultRow &row) {
    // Replacement keeps a module's stray bytes in an error message from failing the encoding.
    return json{{"job", job_json(row.job)}, {"outcome", outcome_json(row.outcome)}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

// Gives {"host_failure":"..."}, with the same one-line form and byte replacement as a result.
std::string encode_host_failure(const std::string &reason) {
    return json{{"host_failure", reason}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Both a reported failure and a malformed line return false with a reason, so the caller treats
// them alike. The row is assigned after both halves have been decoded, so a failure leaves it
// untouched.
bool decode_message(const std::string &line, store::ResultRow &row, std::string &reason) {
    try {
        json message = json::parse(line);
        // Tested first, since a failure message has neither a "job" nor an "outcome" key and would
        // otherwise be called malformed.
        if (message.contains("host_failure")) {
            reason = message["host_failure"].get<std::string>();
            return false;
        }
        row = {job_from(message.at("job")), outcome_from(message.at("outcome"))};
        return true;
    } catch (const json::exception &failure) {
        reason = std::string("a worker sent a malformed result: ") + failure.what();
        return false;
    }
}

}  // namespace vorn::executor
