// `vorn run` and `vorn help` end to end: the real binary, the real module,
// exit statuses and both outputs; generated answers cross-checked with minisat.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command.hpp"
#include "target_program.hpp"

namespace vorn::testing {
namespace {

// Runs the built binary as a separate process through run_command and compares exit status,
// standard output and standard error with expected values. The seed picks the generated instance
// and, in byte 0, what the fixture module does. Tables match fragments through contains, which
// pins chosen wording and leaves the rest of a report free. The statuses they tell apart include 1
// for an input that cannot be used, 2 for bad usage, 3 for a returned error, 4 for spent fuel, 5
// for a crash or early end and 6 for a timeout.
const std::string vorn = VORN_BINARY_DIR "/bin/vorn";
const std::string fixture = VORN_FIXTURE_MODULE_PATH;

// Pads with zeros on the left to the 64 hex digits of a 32-byte seed, so seed(7) is 63 zeros and a
// 7. The 65th byte of the buffer holds the terminator.
std::string seed(int value) {
    char text[65];
    std::snprintf(text, sizeof text, "%064x", value);
    return text;
}

// A seed whose byte 0 picks the fixture module's act.
std::string fixture_seed(int act) {
    char text[65];
    // Two hex digits for the act and 62 zeros make the 64 digits: act 11 gives 0b and then zeros.
    // The act has to fit in one byte, since a third digit would shift what byte 0 reads.
    std::snprintf(text, sizeof text, "%02x%062d", act, 0);
    return text;
}

// An empty part is found in every text, so a row that expects no particular message can leave its
// part empty.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each listed part has to occur somewhere in its output, in no fixed order. An empty list asserts
// nothing about that output, except where the loop below checks for silence.
struct RunCase {
    const char *name;
    std::vector<std::string> args;
    int exit_status;
    std::vector<std::string> out_parts;
    std::vector<std::string> err_parts;
};

TEST(RunCommand, EndsAsTheCallEnded) {
    // The lone 0 on the last line closes a clause that has no literals. Clauses count from 1, so
    // the report has to blame clause 2.
    std::string empty_clause = write_temp_file("empty_clause.cnf", "c one empty clause\np cnf 2 2\n1 -2 0\n0\n");
    // The header allows variables 1 and 2. The literal 3 stands at the third character of the
    // second line, which is the position the error message must give.
    std::string malformed = write_temp_file("literal_past_header.cnf", "p cnf 2 1\n1 3 0\n");
    std::string text_file = write_temp_file("text_module.so", "not a module\n");
    std::string hyperparameters = write_temp_file("hyperparameters.json", "{\"depth\": 3}\n");
    // The ratio is in thousandths: 20 variables at 3000 make 60 clauses, just as 3 variables at
    // 1000 make the 3 clauses that the JSON test expects.
    const std::string track = "num_variables=20,clauses_to_variables_ratio=3000";
    // Broken hyperparameter text ends with status 3 and not 2, because it is the module that fails
    // to parse it. The reported column is the number of characters read: 5 for the text that stops
    // after the colon, 0 for the empty text, which therefore counts as given. The signature 4660
    // is 0x1234 in decimal, the value the JSON test reads. Exit status 87 is reported as spent
    // fuel while the fixture's exit status 3 is an early end, so the two must stay distinct.
    const RunCase cases[] = {
        {"satisfiable generated instance", {"run", "--seed", seed(1), "--track", track}, 0,
         {"outcome            returned success", "deliveries         2; the last one satisfies every clause"}, {}},
        {"unsatisfiable generated instance",
         {"run", "--seed", seed(7), "--track", "num_variables=10,clauses_to_variables_ratio=10000"}, 0,
         {"returned success", "deliveries         1; the last one does not satisfy every clause"}, {}},
        {"empty clause", {"run", "--cnf", empty_clause}, 0,
         {"(2 variables, 2 clauses; it contains an empty clause, so it is unsatisfiable)", "1; the last one does not satisfy every clause: clause 2 is false"}, {}},
        {"hyperparameters from a file", {"run", "--seed", seed(1), "--track", track, "--hyperparameters-file", hyperparameters},
         0, {"returned success"}, {}},
        {"malformed hyperparameter text", {"run", "--seed", seed(1), "--track", track, "--hyperparameters", "{\"a\":"}, 3,
         {"returned the error \"Panic occurred calling solve_challenge\"", "deliveries         0 (nothing to check)"},
         {"Error(\"EOF while parsing a value\", line: 1, column: 5)"}},
        {"empty hyperparameter text", {"run", "--seed", seed(1), "--track", track, "--hyperparameters", ""}, 3,
         {"returned the error"}, {"EOF while parsing a value\", line: 1, column: 0"}},
        {"malformed cnf", {"run", "--cnf", malformed}, 1, {},
         {"Error: --cnf " + malformed + ": line 2, column 3: literal 3 names variable 3 but the header declares 2 variables"}},
        {"missing cnf", {"run", "--cnf", "/nonexistent.cnf"}, 1, {},
         {"Error: --cnf /nonexistent.cnf: cannot read it: No such file or directory\n"}},
        {"nonexistent module", {"run", "--module", "/nonexistent/m.so", "--seed", seed(1), "--track", track}, 1, {},
         {"Error: cannot load module /nonexistent/m.so: No such file or directory"}},
        {"file that is not a module", {"run", "--module", text_file, "--seed", seed(1), "--track", track}, 1, {},
         {"Error: cannot load module " + text_file}},
        {"library that is not a module", {"run", "--module", VORN_NOT_A_MODULE_PATH, "--seed", seed(1), "--track", track}, 1,
         {}, {"is not a vorn module: it does not export `entry_point`"}},
        {"module error", {"run", "--module", fixture, "--seed", fixture_seed(1), "--track", track}, 3,
         {"returned the error \"fixture failed\""}, {}},
        {"crash", {"run", "--module", fixture, "--seed", fixture_seed(2), "--track", track}, 5,
         {"crashed: killed by SIGSEGV (Segmentation fault)", "runtime signature  unknown"}, {}},
        {"out of fuel", {"run", "--module", fixture, "--seed", fixture_seed(3), "--track", track}, 4,
         {"out of fuel: the module ended the process with exit status 87, printing the signature 4660"}, {}},
        {"timeout", {"run", "--module", fixture, "--seed", fixture_seed(4), "--track", track, "--timeout", "0.2"}, 6,
         {"timed out: killed after 0.200 s"}, {}},
        {"other exit status", {"run", "--module", fixture, "--seed", fixture_seed(5), "--track", track}, 5,
         {"the process ended with exit status 3 before entry_point returned"}, {}},
        {"crash while the module is loaded",
         {"run", "--module", VORN_CONSTRUCTOR_CRASH_MODULE_PATH, "--seed", seed(1), "--track", track}, 5,
         {"crashed while loading the module: killed by SIGSEGV"}, {}},
        {"exit 0 while the module is loaded",
         {"run", "--module", VORN_CONSTRUCTOR_EXIT_MODULE_PATH, "--seed", seed(1), "--track", track}, 5,
         {"crashed while loading the module: the process ended with exit status 0\n"}, {}},
        {"closed descriptors", {"run", "--module", fixture, "--seed", fixture_seed(10), "--track", track}, 5,
         {"entry_point returned, but its result was lost: the module had closed the child's report channel"}, {}},
        {"delivery cut short", {"run", "--module", fixture, "--seed", fixture_seed(11), "--track", track}, 5,
         {"before entry_point returned; a delivery was cut short"}, {}},
        {"real module out of fuel", {"run", "--seed", seed(1), "--track", track, "--fuel", "50"}, 4,
         {"out of fuel: the module ended the process with exit status 87, printing the signature ",
          "fuel               budget 50, used "}, {}},
        {"real module with no fuel at all", {"run", "--seed", seed(1), "--track", track, "--fuel", "0", "--json"}, 4,
         {"\"outcome\": \"out_of_fuel\""}, {}},
        {"no instance", {"run"}, 2, {}, {"Error: give the instance as --seed HEX --track TEXT or as --cnf FILE"}},
        {"both instances", {"run", "--cnf", empty_clause, "--seed", seed(1), "--track", track}, 2, {}, {"Error: "}},
        {"bad seed", {"run", "--seed", "12", "--track", track}, 2, {}, {"Error: --seed: "}},
        {"bad timeout", {"run", "--cnf", empty_clause, "--timeout", "-1"}, 2, {}, {"Error: "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult result = run_command(vorn, c.args);
        // Both outputs go into the failure message, because a wrong status is mostly explained by
        // the text that came with it.
        EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
        for (const auto &part : c.out_parts) EXPECT_TRUE(contains(result.out, part)) << result.out;
        for (const auto &part : c.err_parts) EXPECT_TRUE(contains(result.err, part)) << result.err;
        // The part lists can only ask for text that is present, so silence on standard output
        // needs this check of its own.
        if (c.exit_status == 1 || c.exit_status == 2) EXPECT_EQ(result.out, "") << "no report without a run";
    }
}

// `--hyperparameters-file -` reads standard input, which only one option may take.
TEST(RunCommand, HyperparametersFromStandardInput) {
    const std::string track = "num_variables=20,clauses_to_variables_ratio=3000";
    // Satisfied by variable 1 being true, so the row that reads it as the instance can end with
    // status 0.
    const std::string instance = write_temp_file("stdin_instance.cnf", "p cnf 2 1\n1 -2 0\n");
    // The input is a path that becomes the standard input of the command, not the text itself.
    // That is how the row with the root directory works: a directory can be opened for reading,
    // but the read then fails. The files have different names because the whole table is built
    // before the first command runs.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        int exit_status;
        std::string err_part;
    } cases[] = {
        {"a valid text", {"run", "--seed", seed(1), "--track", track, "--hyperparameters-file", "-"},
         write_temp_file("stdin_valid.json", "{\"depth\": 3}\n"), 0, ""},
        {"a malformed text reaches the module",
         {"run", "--seed", seed(1), "--track", track, "--hyperparameters-file", "-"},
         write_temp_file("stdin_malformed.json", "{\"a\":"), 3, "EOF while parsing a value\", line: 1, column: 5"},
        {"an unreadable standard input", {"run", "--seed", seed(1), "--track", track, "--hyperparameters-file", "-"},
         "/", 1, "Error: --hyperparameters-file: cannot read standard input: Is a directory\n"},
        {"both from standard input", {"run", "--cnf", "-", "--hyperparameters-file", "-"}, instance, 2,
         "--cnf - and --hyperparameters-file - cannot both read standard input"},
        {"the instance from standard input", {"run", "--cnf", "-", "--hyperparameters", "{}"}, instance, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult result = run_command(vorn, c.args, c.input);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
        // Rows that end with status 0 have an empty part here, so for them the status is the whole
        // check.
        EXPECT_TRUE(contains(result.err, c.err_part)) << result.err;
    }
}

TEST(RunCommand, JsonCarriesTheSameFacts) {
    CommandResult result = run_command(vorn, {"run", "--module", fixture, "--seed", fixture_seed(1), "--track",
                                              "num_variables=3,clauses_to_variables_ratio=1000", "--fuel", "100", "--json"});
    // Stops here on a wrong status, since the output may then hold no report and the parse below
    // would throw and hide the cause.
    ASSERT_EQ(result.exit_status, 3) << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["outcome"], "returned_error");
    EXPECT_EQ(report["error"], "fixture failed");
    EXPECT_EQ(report["instance"]["num_variables"], 3);
    EXPECT_EQ(report["instance"]["num_clauses"], 3);
    // The delivery made before the module returned its error is kept, counted and judged like that
    // of a successful call.
    EXPECT_EQ(report["deliveries"]["count"], 1);
    EXPECT_EQ(report["deliveries"]["last_satisfies"], false);
    EXPECT_EQ(report["fuel"]["budget"], 100);
    // Used fuel is the budget less what the module reports as left: 100 - 93 = 7.
    EXPECT_EQ(report["fuel"]["used"], 7);
    EXPECT_EQ(report["fuel"]["remaining"], 93);
    EXPECT_EQ(report["runtime_signature"], 0x1234);
    // The three memory figures differ from each other, so two fields swapped on the way into the
    // report would show.
    EXPECT_EQ(report["memory"]["current"], 1);
    EXPECT_EQ(report["memory"]["total"], 2);
    EXPECT_EQ(report["memory"]["peak"], 3);
    // The duration changes from run to run, so only its type can be pinned.
    EXPECT_TRUE(report["wall_seconds"].is_number());

    CommandResult crash = run_command(vorn, {"run", "--module", fixture, "--seed", fixture_seed(2), "--track",
                                             "num_variables=3,clauses_to_variables_ratio=1000", "--json"});
    nlohmann::json crashed = nlohmann::json::parse(crash.out);
    EXPECT_EQ(crashed["outcome"], "killed_by_signal");
    EXPECT_EQ(crashed["signal"], "SIGSEGV");
    // A process killed by a signal runs no exit handler and reports no counters. The report says
    // null here, because zeros would read as measured values.
    EXPECT_TRUE(crashed["memory"].is_null());
}

// Generated instances through `vorn run --competition-output`, judged against
// minisat on the same instance written as DIMACS by `vorn generate`.
TEST(RunCommand, CompetitionAnswersAgreeWithMinisat) {
    // About 4.267 clauses per variable is the well-known threshold of random 3-SAT, near which
    // both answers turn up. At 9 per variable, 72 clauses over 8 variables, nearly every instance
    // is unsatisfiable.
    const char *tracks[] = {"num_variables=20,clauses_to_variables_ratio=4267",
                            "num_variables=30,clauses_to_variables_ratio=4500",
                            "num_variables=8,clauses_to_variables_ratio=9000"};
    int satisfiable = 0;
    for (const char *track : tracks) {
        for (int value : {1, 2, 3, 4}) {
            SCOPED_TRACE(std::string(track) + " seed " + std::to_string(value));
            // Written empty just to obtain a path, which the generate command then fills. The name
            // can be reused because each round removes its files before the next one starts.
            std::string cnf = write_temp_file("competition.cnf", "");
            ASSERT_EQ(run_command(vorn, {"generate", "--seed", seed(value), "--track", track, "--format", "dimacs",
                                         "--output", cnf})
                          .exit_status,
                      0);
            std::string model = cnf + ".model";
            // By its usual convention minisat exits with 10 for satisfiable and 20 for
            // unsatisfiable. Another status means it decided nothing, and there is no answer to
            // compare with.
            int minisat_status = run_command("/usr/bin/minisat", {"-verb=0", cnf, model}).exit_status;
            std::remove(model.c_str());
            std::remove(cnf.c_str());
            ASSERT_TRUE(minisat_status == 10 || minisat_status == 20) << minisat_status;

            // The instance is generated again from seed and track and not read from the DIMACS
            // file, so the comparison also depends on both commands building the same clauses.
            CommandResult run = run_command(vorn, {"run", "--seed", seed(value), "--track", track, "--competition-output"});
            // The agreement runs one way: a claimed model requires minisat to find the instance
            // satisfiable, but UNKNOWN is accepted whatever minisat said, as a search may end
            // without a model.
            if (run.exit_status == 10) {
                ++satisfiable;
                EXPECT_EQ(minisat_status, 10) << "a model claimed for an unsatisfiable instance";
                EXPECT_TRUE(contains(run.out, "\ns SATISFIABLE\nv "));
            } else {
                EXPECT_EQ(run.exit_status, 0);
                EXPECT_TRUE(contains(run.out, "\ns UNKNOWN\n")) << run.out;
                // A v line would offer an assignment as a model, so it must not follow an UNKNOWN
                // answer.
                EXPECT_FALSE(contains(run.out, "\nv "));
            }
        }
    }
    // Recorded in the test results and not asserted, so a module that solves fewer of these
    // instances still passes.
    RecordProperty("satisfiable", satisfiable);
}

// Output that cannot be written, and a help that never returns, are failures of the module.
TEST(HelpCommand, FailsWhenHelpFails) {
    struct Case {
        const char *name;
        // A shell line and not an argument list, because one case needs its output redirected.
        std::string command;
        int exit_status;
        std::vector<std::string> err_parts;
    };
    // With exec the shell is replaced by the command, so the status and any fatal signal are those
    // of the command itself. Writes to /dev/full fail as on a full disk, which turns the help text
    // into a panic and an abort.
    const Case cases[] = {
        {"full disk", "exec " + vorn::target_shell_words(vorn) + " help > /dev/full", 5,
         {"panic in a function that cannot unwind", "Error: the module's help did not return: crashed: killed by SIGABRT"}},
        {"hanging help", "exec " + vorn::target_shell_words(vorn) + " help --timeout 0.2 --module " + VORN_HELP_HANG_MODULE_PATH, 6,
         {"Error: the module's help did not return: timed out: killed after 0.200 s"}},
        {"help that crashes at load", "exec " + vorn::target_shell_words(vorn) + " help --module " + VORN_CONSTRUCTOR_CRASH_MODULE_PATH, 5,
         {"crashed while loading the module: killed by SIGSEGV"}},
        {"timeout not a number", "exec " + vorn::target_shell_words(vorn) + " help --timeout nan", 2, {"Error: --timeout: "}},
        {"timeout beyond a week", "exec " + vorn::target_shell_words(vorn) + " help --timeout 1e10", 2, {"Error: --timeout: "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult result = run_command("/bin/sh", {"-c", c.command});
        EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
        for (const auto &part : c.err_parts) EXPECT_TRUE(contains(result.err, part)) << result.err;
    }
}

TEST(HelpCommand, PrintsTheModulesHelp) {
    CommandResult help = run_command(vorn, {"help"});
    EXPECT_EQ(help.exit_status, 0) << help.err;
    // Compared as a whole, so the command may add nothing of its own around the text of the
    // module.
    EXPECT_EQ(help.out, "No help information available.\n");
    CommandResult other = run_command(vorn, {"help", "--module", fixture});
    EXPECT_EQ(other.out, "fixture help\n");
    CommandResult missing = run_command(vorn, {"help", "--module", "/nonexistent/m.so"});
    // A module that cannot be loaded gives the same status 1 for help as it does for a run.
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_TRUE(contains(missing.err, "Error: cannot load module /nonexistent/m.so"));
}

}  // namespace
}  // namespace vorn::testing
