/*
 * Stores a campaign and its finished jobs in SQLite and reads them back as plain records. Opening
 * first checks the file's application id, schema version and contents, and only a completely empty
 * database opened for writing gets the schema. Results are queued by add in one transaction that
 * its first call opens and commit ends, with pending_ telling whether it is open; campaign writes
 * run in a transaction of their own and so need an empty queue. A StoreError while committing
 * leads to abandon, which rolls back, and is then passed on. Reading joins outcomes to jobs and
 * relies on a fixed column order.
 */
#include "store/result_store.hpp"

#include <sqlite3.h>

namespace vorn::store {

namespace {

constexpr std::int64_t application_id = 0x766f726e;  // "vorn"

// The check on id limits the campaign table to one row, and the primary key of outcomes allows one
// outcome per job. The job columns that belong to one kind, such as seed or path, may be NULL
// because the other kind has no value for them.
constexpr const char *schema_sql = R"sql(
CREATE TABLE campaign (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  definition TEXT NOT NULL,
  started_at TEXT NOT NULL,
  host TEXT NOT NULL,
  vorn_version TEXT NOT NULL,
  module_path TEXT NOT NULL,
  module_sha256 TEXT NOT NULL,
  fuel INTEGER NOT NULL,
  job_count INTEGER NOT NULL,
  file_list_sha256 TEXT,
  shard TEXT NOT NULL
);
CREATE TABLE jobs (
  job INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('generated', 'file')),
  seed TEXT,
  num_variables INTEGER,
  clauses_to_variables_ratio INTEGER,
  instance INTEGER,
  path TEXT,
  file_sha256 TEXT,
  num_clauses INTEGER
);
CREATE TABLE outcomes (
  job INTEGER PRIMARY KEY REFERENCES jobs(job),
  outcome TEXT NOT NULL,
  deliveries INTEGER NOT NULL,
  last_verified INTEGER,
  fuel_used INTEGER,
  runtime_signature INTEGER,
  memory_current INTEGER,
  memory_total INTEGER,
  memory_peak INTEGER,
  wall_seconds REAL NOT NULL,
  exit_status INTEGER,
  signal INTEGER,
  message TEXT,
  check_answer TEXT,
  finished_at TEXT NOT NULL
);
)sql";

// OR IGNORE keeps the first row when a job number comes again, so repeating an add changes
// nothing. The parameter numbers are the positions bound in ResultStore::add; the two must change
// together.
constexpr const char *insert_job_sql =
    "INSERT OR IGNORE INTO jobs(job, kind, seed, num_variables, clauses_to_variables_ratio, instance, path, "
    "file_sha256, num_clauses) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

constexpr const char *insert_outcome_sql =
    "INSERT OR IGNORE INTO outcomes(job, outcome, deliveries, last_verified, fuel_used, runtime_signature, "
    "memory_current, memory_total, memory_peak, wall_seconds, exit_status, signal, message, check_answer, "
    "finished_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

// read_job takes columns 0 to 8 and read_outcome 9 to 22 by position, so a column added or moved
// here shifts the indexes there. The inner join leaves out a job that has no outcome.
constexpr const char *select_rows_sql =
    "SELECT j.job, j.kind, j.seed, j.num_variables, j.clauses_to_variables_ratio, j.instance, j.path, "
    "j.file_sha256, j.num_clauses, o.outcome, o.deliveries, o.last_verified, o.fuel_used, o.runtime_signature, "
    "o.memory_current, o.memory_total, o.memory_peak, o.wall_seconds, o.exit_status, o.signal, o.message, "
    "o.check_answer, o.finished_at FROM outcomes o JOIN jobs j ON j.job = o.job ORDER BY j.job";

// SQLite integers are signed 64-bit, so a value above the signed maximum is stored by its bits:
// 2^64-1 becomes -1, and as_unsigned turns it back. Only the order and the sign seen in plain SQL
// differ.
std::optional<std::int64_t> as_signed(const std::optional<std::uint64_t> &value) {
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::optional<std::uint64_t> as_unsigned(const std::optional<std::int64_t> &value) {
    if (!value) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

// Keeps three states apart: 1, 0 and NULL for a check that never took place.
std::optional<std::int64_t> as_flag(const std::optional<bool> &value) {
    if (!value) return std::nullopt;
    return *value ? 1 : 0;
}

JobRecord read_job(const Statement &row) {
    JobRecord job;
    job.job = static_cast<std::uint64_t>(row.integer(0));
    job.generated = row.text(1) == "generated";
    job.seed = row.text(2);
    // Read as optional so that a file that could not be read keeps an absent count instead of 0.
    job.num_variables = as_unsigned(row.optional_integer(3));
    job.clauses_to_variables_ratio = static_cast<std::uint32_t>(row.integer(4));
    job.instance = static_cast<std::uint64_t>(row.integer(5));
    job.path = row.text(6);
    job.file_sha256 = row.text(7);
    job.num_clauses = as_unsigned(row.optional_integer(8));
    return job;
}

OutcomeRecord read_outcome(const Statement &row) {
    OutcomeRecord outcome;
    outcome.outcome = row.text(9);
    outcome.deliveries = static_cast<std::uint64_t>(row.integer(10));
    // On NULL the field is left unset; converting straight to bool would turn "nothing delivered"
    // into "not verified".
    if (auto verified = row.optional_integer(11)) outcome.last_verified = *verified != 0;
    outcome.fuel_used = row.optional_integer(12);
    outcome.runtime_signature = as_unsigned(row.optional_integer(13));
    outcome.memory_current = row.optional_integer(14);
    outcome.memory_total = row.optional_integer(15);
    outcome.memory_peak = row.optional_integer(16);
    outcome.wall_seconds = row.real(17);
    outcome.exit_status = row.optional_integer(18);
    outcome.signal = row.optional_integer(19);
    outcome.message = row.text(20);
    outcome.check_answer = row.optional_text(21);
    outcome.finished_at = row.text(22);
    return outcome;
}

}  // namespace

ResultStore ResultStore::open_for_writing(const std::string &path) {
    ResultStore store(Database::open(path, Database::Mode::read_write));
    // The check must come before anything is written, so that another program's database is
    // refused unchanged. Once it has passed, user_version 0 can only mean an empty database, which
    // is then given the schema.
    store.check_schema();
    if (store.db_.single_integer("PRAGMA user_version") == 0) store.create_schema();
    // NORMAL in WAL mode: a killed process loses nothing committed; only a
    // power failure may lose the last commits, never consistency.
    store.db_.exec("PRAGMA synchronous=NORMAL");
    return store;
}

ResultStore ResultStore::open_for_reading(const std::string &path) {
    ResultStore store(Database::open(path, Database::Mode::read_only));
    store.check_schema();
    // An empty database passes check_schema, because a writer may set it up. A read-only
    // connection cannot, so it is rejected here. A database with a schema but no campaign row
    // still opens, and campaign() returns nothing for it.
    if (store.db_.single_integer("PRAGMA user_version") == 0) {
        throw StoreError(path + " is not a vorn result database: it holds no campaign");
    }
    return store;
}

void ResultStore::check_schema() {
    std::int64_t id = db_.single_integer("PRAGMA application_id");
    std::int64_t version = db_.single_integer("PRAGMA user_version");
    std::int64_t tables = db_.single_integer("SELECT count(*) FROM sqlite_schema");
    // A foreign id is accepted only when id, version and number of schema entries are all 0, as in
    // a new file. A database with id 0, version 0 and three tables belongs to something else and
    // is refused.
    if (id != application_id && (id != 0 || version != 0 || tables != 0)) {
        throw StoreError(path() + " is not a vorn result database");
    }
    // Version 0 under our own id is refused too, since create_schema sets both values in one
    // transaction.
    if (id == application_id && version != schema_version) {
        throw StoreError(path() + " has schema version " + std::to_string(version) + "; this vorn reads version " +
                         std::to_string(schema_version));
    }
}

void ResultStore::create_schema() {
    std::string mode;
    {
        // SQLite cannot switch to WAL inside a transaction, so this runs before the one below. The
        // statement is stepped to its end and destroyed with the block, leaving no open statement
        // when BEGIN follows.
        Statement wal = db_.prepare("PRAGMA journal_mode=WAL");
        if (wal.step()) mode = wal.text(0);
        while (wal.step()) {
        }
    }
    // The application id and user_version live in the database header and roll back with the
    // tables. A process killed halfway leaves a database that still counts as empty, and the next
    // open for writing starts over.
    in_transaction([&] {
        db_.exec(schema_sql);
        db_.exec("PRAGMA application_id=" + std::to_string(application_id));
        db_.exec("PRAGMA user_version=" + std::to_string(schema_version));
    });
}

void ResultStore::in_transaction(const std::function<void()> &write) {
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not in the
    // middle of the work. It stands outside the try because a failed BEGIN leaves nothing of its
    // own to undo. SQLite does not nest transactions: with rows queued by add this fails, so they
    // must be committed or abandoned first.
    db_.exec("BEGIN IMMEDIATE");
    try {
        write();
        db_.exec("COMMIT");
    } catch (const StoreError &) {
        abandon();
        throw;
    }
}

std::optional<CampaignRecord> ResultStore::campaign() {
    Statement select = db_.prepare(
        "SELECT definition, started_at, host, vorn_version, module_path, module_sha256, fuel, job_count, "
        "file_list_sha256, shard FROM campaign WHERE id = 1");
    // No row is the normal state of a freshly created database, not an error.
    if (!select.step()) return std::nullopt;
    CampaignRecord record;
    record.definition = select.text(0);
    record.started_at = select.text(1);
    record.host = select.text(2);
    record.vorn_version = select.text(3);
    record.module_path = select.text(4);
    record.module_sha256 = select.text(5);
    record.fuel = select.integer(6);
    record.job_count = static_cast<std::uint64_t>(select.integer(7));
    record.file_list_sha256 = select.text(8);
    record.shard = select.text(9);
    // Stepping past the last row completes the statement, which ends its read.
    while (select.step()) {
    }
    return record;
}

void ResultStore::create_campaign(const CampaignRecord &campaign) { write_campaign(campaign, false); }

void ResultStore::replace_campaign(const CampaignRecord &campaign) { write_campaign(campaign, true); }

void ResultStore::write_campaign(const CampaignRecord &campaign, bool replace) {
    in_transaction([&] {
        // The deletion shares the transaction with the insert, so a failed insert brings the old
        // campaign back. Without it a second campaign collides with the primary key, as the id is
        // fixed to 1.
        if (replace) db_.exec("DELETE FROM campaign");
        db_.prepare(
               "INSERT INTO campaign(id, definition, started_at, host, vorn_version, module_path, module_sha256, "
               "fuel, job_count, file_list_sha256, shard) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
            .bind(1, campaign.definition)
            .bind(2, campaign.started_at)
            .bind(3, campaign.host)
            .bind(4, campaign.vorn_version)
            .bind(5, campaign.module_path)
            .bind(6, campaign.module_sha256)
            .bind(7, campaign.fuel)
            .bind(8, static_cast<std::int64_t>(campaign.job_count))
            .bind(9, campaign.file_list_sha256)
            .bind(10, campaign.shard)
            .run();
    });
}

void ResultStore::add(const ResultRow &row) {
    // The statements are prepared on first use and kept, so a long run does not parse the SQL
    // again for every row.
    if (!insert_job_) insert_job_.emplace(db_.prepare(insert_job_sql));
    if (!insert_outcome_) insert_outcome_.emplace(db_.prepare(insert_outcome_sql));
    // The first queued row opens the transaction, and later ones join it until commit or abandon.
    // The count goes up only after BEGIN has succeeded; a failed BEGIN leaves it at 0 and the next
    // add tries again. It counts calls, so an ignored duplicate is included.
    if (pending_ == 0) db_.exec("BEGIN IMMEDIATE");
    ++pending_;
    const JobRecord &job = row.job;
    const OutcomeRecord &outcome = row.outcome;
    auto job_number = static_cast<std::int64_t>(job.job);
    insert_job_->bind(1, job_number).bind(2, job.generated ? "generated" : "file");
    if (job.generated) {
        insert_job_->bind(3, job.seed)
            .bind(5, static_cast<std::int64_t>(job.clauses_to_variables_ratio))
            .bind(6, static_cast<std::int64_t>(job.instance));
    } else {
        insert_job_->bind(7, job.path).bind(8, job.file_sha256);
    }
    // Both counts apply to either kind of job and are bound outside the branches, which fill 3, 5
    // and 6 or 7 and 8.
    insert_job_->bind(4, as_signed(job.num_variables)).bind(9, as_signed(job.num_clauses)).run();
    // The outcome goes in after its job because its job column references that row.
    insert_outcome_->bind(1, job_number)
        .bind(2, outcome.outcome)
        .bind(3, static_cast<std::int64_t>(outcome.deliveries))
        .bind(4, as_flag(outcome.last_verified))
        .bind(5, outcome.fuel_used)
        .bind(6, as_signed(outcome.runtime_signature))
        .bind(7, outcome.memory_current)
        .bind(8, outcome.memory_total)
        .bind(9, outcome.memory_peak)
        .bind(10, outcome.wall_seconds)
        .bind(11, outcome.exit_status)
        .bind(12, outcome.signal)
        .bind(13, outcome.message)
        .bind(14, outcome.check_answer)
        .bind(15, outcome.finished_at)
        .run();
}

void ResultStore::commit() {
    // With nothing queued no transaction is open, and COMMIT would be an error.
    if (pending_ == 0) return;
    try {
        db_.exec("COMMIT");
    } catch (const StoreError &) {
        // A failed commit drops the whole queue, so the caller has to add those rows again if they
        // are still wanted.
        abandon();
        throw;
    }
    pending_ = 0;
}

void ResultStore::abandon() noexcept {
    pending_ = 0;
    // SQLite ends a transaction by itself after some errors, such as a full disk, and a ROLLBACK
    // would then fail; autocommit being off shows that one is still open. The C function is called
    // directly because Database::exec reports failure by throwing, which would terminate the
    // program in a noexcept function.
    if (!sqlite3_get_autocommit(db_.handle())) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::uint64_t ResultStore::finished_count() {
    // Rows queued on this connection are counted even before they are committed.
    return static_cast<std::uint64_t>(db_.single_integer("SELECT count(*) FROM outcomes"));
}

std::vector<std::uint64_t> ResultStore::finished_between(std::uint64_t from, std::uint64_t to) {
    // The upper bound is excluded, so [0, 100) and [100, 200) can be read one after the other
    // without a job appearing twice. An empty or reversed range gives no jobs.
    Statement select = db_.prepare("SELECT job FROM outcomes WHERE job >= ?1 AND job < ?2 ORDER BY job");
    select.bind(1, static_cast<std::int64_t>(from)).bind(2, static_cast<std::int64_t>(to));
    std::vector<std::uint64_t> jobs;
    while (select.step()) jobs.push_back(static_cast<std::uint64_t>(select.integer(0)));
    return jobs;
}

void ResultStore::for_each(const std::function<void(const ResultRow &)> &visit) {
    // Rows are read one at a time, so memory does not grow with the campaign. The row passed to
    // visit is a temporary that ends with the call; a visitor that needs it longer must copy it.
    Statement select = db_.prepare(select_rows_sql);
    while (select.step()) visit(ResultRow{read_job(select), read_outcome(select)});
}

}  // namespace vorn::store
