// The child-process runner and module checks: every way a call can end is
// told apart, against the real module, a fixture module that misbehaves and
// modules whose load-time code or help does; many calls run at once.
#include "host/runner.hpp"

#include <gtest/gtest.h>

#include <elf.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>

#include "host/module.hpp"
#include "host/elf_file.hpp"
#include "host/records.hpp"
#include "host/report.hpp"
#include "host/verify_solution.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::host {
namespace {

namespace sat = vorn::satisfiability;

// Builds small challenges by hand, runs them in child processes and checks how the runner
// classifies each ending and what it keeps of it. Byte 0 of the seed tells the fixture module
// which act to play, while the real module is steered by its clauses. Simple cases go through run,
// which blocks until the call is over. Others drive ChildCall themselves: start, then
// wait_for_calls until finished, then take_result. The last tests look at module files, which must
// be refused with a precise message before a child is started.
sat::Challenge challenge_of(std::uint64_t num_variables, std::initializer_list<std::initializer_list<int>> clauses,
                            std::uint8_t act = 0) {
    sat::Challenge challenge;
    challenge.num_variables = num_variables;
    challenge.seed[0] = act;
    for (const auto &literals : clauses) {
        sat::Clause clause;
        for (int literal : literals) clause.push_back(literal);
        challenge.clauses.push_back(std::move(clause));
    }
    return challenge;
}

// Without a timeout this returns only when the call ends by itself, so an act that hangs needs
// one. The default fuel is far more than these small instances use.
RunResult run(const std::string &module, const sat::Challenge &challenge, std::optional<std::string> text = {},
              std::int64_t fuel = 1'000'000'000, std::optional<std::chrono::milliseconds> timeout = {}) {
    // The request stores the address of the record, so the challenge must live until the call is
    // over. It does here, because run_in_child blocks.
    RunRequest request{&as_record(challenge), std::move(text), fuel, timeout, {}};
    std::string error;
    RunResult result = run_in_child(module, request, error);
    // This text tells of a call that could not be carried out. An error returned by the module is
    // an ordinary result and arrives in error_message.
    EXPECT_EQ(error, "");
    return result;
}

const std::string real_module = VORN_MODULE_PATH;
const std::string fixture = VORN_FIXTURE_MODULE_PATH;

TEST(Runner, RealModuleDeliversAModelTheHostVerifies) {
    // Making variables 1 and 2 true satisfies all three clauses, so a model exists to be found.
    sat::Challenge challenge = challenge_of(3, {{1, 2, 3}, {-1, 2, -3}, {1, -2, 3}});
    RunResult result = run(real_module, challenge, "{}");
    EXPECT_EQ(result.outcome, Outcome::returned_success);
    // One delivery is made early, as the error case below shows with its zeros, and the second
    // carries the model. The last one counts.
    EXPECT_EQ(result.deliveries, 2u);
    // The host checks the clauses itself and does not take the returned success as proof.
    EXPECT_TRUE(verify_solution(as_record(challenge), result.last_delivery).satisfies);
    ASSERT_TRUE(result.counters);
    EXPECT_EQ(result.module_output, "");
}

TEST(Runner, RealModuleErrorComesBackWithItsMessage) {
    sat::Challenge challenge = challenge_of(2, {{1, 2}, {3}});  // variable 3 out of range: a solver panic
    RunResult result = run(real_module, challenge);
    EXPECT_EQ(result.outcome, Outcome::returned_error);
    // The panic is caught inside the module and comes back as an error, so it must not be classed
    // as a crash.
    EXPECT_EQ(result.error_message, "Panic occurred calling solve_challenge");
    EXPECT_EQ(result.deliveries, 1u);
    // One byte per variable: the two zeros are what the module delivered before its solver failed.
    EXPECT_EQ(result.last_delivery, (std::vector<std::uint8_t>{0, 0}));
}

TEST(Runner, RealModuleOutOfFuelEndsOnlyTheChild) {
    sat::Challenge challenge = challenge_of(3, {{1, 2, 3}, {-1, 2, -3}});
    RunResult unlimited = run(real_module, challenge);
    ASSERT_TRUE(unlimited.counters);
    // A build without metering deducts nothing, so what remains equals the budget and fuel could
    // never run out. The unlimited run comes first to find this out.
    if (unlimited.counters->fuel_remaining == unlimited.fuel_budget) GTEST_SKIP() << "this module build is not metered";
    RunResult result = run(real_module, challenge, std::nullopt, 0);
    EXPECT_EQ(result.outcome, Outcome::out_of_fuel);
    EXPECT_EQ(result.exit_status, 87);
    ASSERT_TRUE(result.printed_signature);
    ASSERT_TRUE(result.counters) << "the exit handler reports the counters";
    // With a budget of 0, the deduction that ends the call leaves the remainder below zero.
    EXPECT_LT(result.counters->fuel_remaining, 0);
}

// The exit status and the signal exclude each other: the one that does not apply stays 0.
struct FixtureCase {
    const char *name;
    std::uint8_t act;
    Outcome outcome;
    int exit_status;
    int signal;
};

TEST(Runner, TellsEveryEndingApart) {
    const FixtureCase cases[] = {
        {"success", 0, Outcome::returned_success, 0, 0},
        {"error", 1, Outcome::returned_error, 0, 0},
        {"crash", 2, Outcome::killed_by_signal, 0, SIGSEGV},
        {"out of fuel", 3, Outcome::out_of_fuel, 87, 0},
        {"other exit status", 5, Outcome::exited_early, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Four variables, which is why the delivery expected below has four zero bytes.
        sat::Challenge challenge = challenge_of(4, {{1}}, c.act);
        RunResult result = run(fixture, challenge);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.signal, c.signal);
        // The fixture delivers before it plays its act, so even the crash must not lose what had
        // already reached the host.
        EXPECT_EQ(result.deliveries, 1u) << "the delivery made before the end is kept";
        EXPECT_EQ(result.last_delivery, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }
}

TEST(Runner, ReportsWhatEachEndingLeaves) {
    RunResult error = run(fixture, challenge_of(1, {}, 1), std::nullopt, 100);
    EXPECT_EQ(error.error_message, "fixture failed");
    ASSERT_TRUE(error.counters);
    // The fixture uses 7 of the 100 units it was given.
    EXPECT_EQ(error.counters->fuel_remaining, 93);
    EXPECT_EQ(error.counters->runtime_signature, 0x1234u);
    EXPECT_EQ(error.counters->curr_memory_usage, 1);
    EXPECT_EQ(error.counters->total_memory_usage, 2);
    EXPECT_EQ(error.counters->max_memory_usage, 3);

    RunResult out_of_fuel = run(fixture, challenge_of(1, {}, 3));
    // Comparing the optional with a value also fails when no signature was found in the output.
    EXPECT_EQ(out_of_fuel.printed_signature, 0x1234u);
    ASSERT_TRUE(out_of_fuel.counters);
    // The figure comes from the module as it stands: -5 is reported although the budget was a
    // billion.
    EXPECT_EQ(out_of_fuel.counters->fuel_remaining, -5);

    RunResult crash = run(fixture, challenge_of(1, {}, 2));
    // The process dies without running its exit handlers, so the counters are absent, not zero.
    EXPECT_FALSE(crash.counters);

    RunResult printing = run(fixture, challenge_of(1, {}, 6));
    EXPECT_EQ(printing.outcome, Outcome::returned_success);
    EXPECT_EQ(printing.module_output, "fixture output\n");
}

TEST(Runner, TimeoutKillsAHangingCall) {
    RunResult result = run(fixture, challenge_of(2, {}, 4), std::nullopt, 10, std::chrono::milliseconds(200));
    EXPECT_EQ(result.outcome, Outcome::timed_out);
    EXPECT_EQ(result.deliveries, 1u);
    // Only a lower bound can be pinned, since a busy machine may take longer to notice and end the
    // call.
    EXPECT_GE(result.wall_seconds, 0.2);
}

TEST(Runner, ReportsProgressWhileTheChildRuns) {
    sat::Challenge challenge = challenge_of(2, {}, 4);
    std::vector<double> seen;
    RunRequest request{&as_record(challenge), std::nullopt, 10, std::chrono::milliseconds(600), {}};
    // The callback writes to a local vector by reference, which is valid because run_in_child
    // returns before the vector goes away.
    request.on_progress = [&seen](double seconds) { seen.push_back(seconds); };
    std::string error;
    RunResult result = run_in_child(fixture, request, error);
    EXPECT_EQ(result.outcome, Outcome::timed_out);
    ASSERT_GE(seen.size(), 2u);
    // Equal neighbours pass, so two reports may carry the same time, but time must not run
    // backwards.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(seen.back(), result.wall_seconds);
}

TEST(Runner, PassesTheTextByteForByte) {
    // The explicit length of 9 keeps the bytes after the embedded zero: five characters, the zero,
    // two bytes that are not valid UTF-8 and the closing brace. Without it the string would end
    // after the colon.
    std::string text("{\"a\":\0\xff\xfe}", 9);
    RunResult present = run(fixture, challenge_of(0, {}, 7), text);
    EXPECT_EQ(std::string(present.last_delivery.begin(), present.last_delivery.end()), text);
    RunResult empty = run(fixture, challenge_of(0, {}, 7), "");
    EXPECT_EQ(empty.deliveries, 1u);
    // An empty text is still a text: the fixture echoes it as a delivery of no bytes, which counts
    // as one.
    EXPECT_TRUE(empty.last_delivery.empty());
    RunResult absent = run(fixture, challenge_of(0, {}, 7));
    // With no text at all the fixture delivers the single byte 0xff, which is how the test tells
    // absent from empty.
    EXPECT_EQ(absent.last_delivery, (std::vector<std::uint8_t>{0xff}));
}

// Both ways a module can end a call early without a word: the report channel
// closed, a delivery cut short, and what the load-time code does.
TEST(Runner, SaysWhatAHostileModuleDid) {
    struct Case {
        const char *name;
        std::string module;
        std::uint8_t act;
        Outcome outcome;
        int exit_status;
        int signal;
        bool module_loaded;
        bool result_lost;
        std::string cut_short;
    };
    // Three rows end with exit status 0, which must not pass for success, because only a reported
    // return of entry_point counts. In the first row the call did return but its report had no
    // channel left, so result_lost explains the gap. The load-time crash has the outcome and
    // signal of a crash during the call, and module_loaded is what separates them.
    const Case cases[] = {
        {"closes its descriptors", fixture, 10, Outcome::exited_early, 86, 0, true, true, ""},
        {"cuts a delivery short", fixture, 11, Outcome::exited_early, 0, 0, true, false, "a delivery"},
        {"exits 0 during the call", fixture, 12, Outcome::exited_early, 0, 0, true, false, ""},
        {"crashes while it is loaded", VORN_CONSTRUCTOR_CRASH_MODULE_PATH, 0, Outcome::killed_by_signal, 0, SIGSEGV,
         false, false, ""},
        {"exits 0 while it is loaded", VORN_CONSTRUCTOR_EXIT_MODULE_PATH, 0, Outcome::exited_early, 0, 0, false, false,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult result = run(c.module, challenge_of(4, {{1}}, c.act));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.module_loaded, c.module_loaded);
        EXPECT_EQ(result.result_lost, c.result_lost);
        EXPECT_EQ(result.cut_short, c.cut_short);
        RunReport report;
        report.result = result;
        std::string told = describe_outcome(report);
        // The wording is checked as well as the fields, since a reader of the report sees no more
        // than this sentence.
        EXPECT_EQ(told.find("success"), std::string::npos) << told;
        if (!c.module_loaded) EXPECT_NE(told.find("while loading the module"), std::string::npos) << told;
    }
}

// Processes of process group `group` that are not zombies, from /proc.
int living_members(pid_t group) {
    int living = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end while the directory is being walked, and entries that are not
        // processes have no such file; both are passed over.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...: comm may hold spaces, so read after its last ')'.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        // For the line "41 (a b) S 7 40" this reads S, 7 and 40, so process 41 counts towards
        // group 40.
        if (fields >> state >> ppid >> pgrp && pgrp == group && state != 'Z') ++living;
    }
    return living;
}

TEST(Runner, TakesDownWhatTheModuleStartedAndStopsReading) {
    sat::Challenge challenge = challenge_of(2, {}, 8);
    // The limit of 30 seconds lies well above the 10 allowed below, so a runner that waited for
    // the pipes to close would fail the test and not slip through.
    RunRequest request{&as_record(challenge), std::nullopt, 100, std::chrono::seconds(30), {}};
    std::string error;
    std::unique_ptr<ChildCall> call = ChildCall::start(fixture, request, error);
    ASSERT_TRUE(call) << error;
    // The child leads its own process group, so its pid is also the group id. It is read before
    // the result is taken and stays in use after the child is gone.
    pid_t group = call->pid();
    // The array holds plain pointers for the wait; ownership stays with the unique_ptr.
    ChildCall *calls[] = {call.get()};
    while (!call->finished()) wait_for_calls(calls);
    RunResult result = call->take_result(error);
    EXPECT_EQ(result.outcome, Outcome::returned_success) << "not a timeout: the grandchild holds the pipes";
    EXPECT_LT(result.wall_seconds, 10.0);
    // SIGKILL is delivered asynchronously; a killed process may stay a zombie until it is reaped.
    for (int tries = 0; tries < 200 && living_members(group) > 0; ++tries) usleep(10'000);
    EXPECT_EQ(living_members(group), 0) << "the grandchild outlived the call";
}

TEST(Runner, KeepsABoundedTailOfAFlood) {
    RunResult result = run(fixture, challenge_of(1, {}, 9));
    EXPECT_EQ(result.outcome, Outcome::returned_success);
    ASSERT_EQ(result.module_output.size(), module_output_limit);
    // The fixture writes 8 MiB and then the 10 bytes of its last line. Kept and dropped bytes must
    // add up to that total, with none lost between reads.
    EXPECT_EQ(result.module_output_dropped, (8u << 20) + 10u - module_output_limit);
    // What is kept is the end of the output, where a module's last message stands.
    EXPECT_TRUE(result.module_output.ends_with("x\nlast line\n"));
}

TEST(OutputTail, KeepsTheLastBytesAndCountsTheRest) {
    OutputTail tail(4);
    // Covers a piece longer than the whole limit and pieces that push out older bytes: the tail
    // goes from ab to ghij, hijk and jklm. Of 13 bytes 4 stay, so 9 are dropped.
    for (const char *piece : {"ab", "cdefghij", "k", "lm"}) tail.append(piece, std::strlen(piece));
    EXPECT_EQ(tail.take(), "jklm");
    EXPECT_EQ(tail.dropped(), 9u);
    OutputTail short_one(4);
    short_one.append("abc", 3);
    EXPECT_EQ(short_one.take(), "abc");
    // Output below the limit is returned whole and nothing is counted as dropped.
    EXPECT_EQ(short_one.dropped(), 0u);
}

// One thread drives calls that end every way at once; each gets its own result.
TEST(Runner, DrivesManyCallsAtOnce) {
    struct Case {
        std::string module;
        std::uint8_t act;
        Outcome outcome;
        std::uint64_t deliveries;
    };
    const Case cases[] = {
        {fixture, 0, Outcome::returned_success, 1}, {fixture, 1, Outcome::returned_error, 1},
        {fixture, 2, Outcome::killed_by_signal, 1}, {fixture, 3, Outcome::out_of_fuel, 1},
        {fixture, 4, Outcome::timed_out, 1},        {fixture, 9, Outcome::returned_success, 1},
        {real_module, 0, Outcome::returned_success, 2}, {real_module, 1, Outcome::returned_error, 1},
    };
    // Filled completely before a request takes an address from it, because growing the vector
    // later could move the challenges and leave the calls with dangling pointers.
    std::vector<sat::Challenge> challenges;
    for (const auto &c : cases) {
        // For the real module: a satisfiable instance, and one whose variable 3 is out of range.
        challenges.push_back(c.module != real_module ? challenge_of(3, {}, c.act)
                             : c.act == 0            ? challenge_of(3, {{1, 2, 3}, {-1, 2, -3}})
                                                     : challenge_of(2, {{1, 2}, {3}}));
    }
    std::vector<std::unique_ptr<ChildCall>> calls;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // All calls get the same 500 ms, which only the hanging act is meant to use up.
        RunRequest request{&as_record(challenges[i]), std::nullopt, 1'000'000'000, std::chrono::milliseconds(500), {}};
        std::string error;
        calls.push_back(ChildCall::start(cases[i].module, request, error));
        ASSERT_TRUE(calls.back()) << error;
    }
    std::vector<ChildCall *> pointers;
    for (auto &call : calls) pointers.push_back(call.get());
    // Finished calls stay in the list, so wait_for_calls is also handed calls that have nothing
    // left to do.
    while (!std::all_of(pointers.begin(), pointers.end(), [](ChildCall *c) { return c->finished(); })) {
        wait_for_calls(pointers);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::string error;
        RunResult result = calls[i]->take_result(error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(result.outcome, cases[i].outcome);
        EXPECT_EQ(result.deliveries, cases[i].deliveries);
        // The same call run alone is the reference: a difference would mean that calls driven
        // together had mixed up their pipes or results.
        RunResult alone = run(cases[i].module, challenges[i], std::nullopt, 1'000'000'000, std::chrono::milliseconds(500));
        EXPECT_EQ(alone.outcome, result.outcome);
        EXPECT_EQ(alone.last_delivery, result.last_delivery);
        // Calls that crash or time out leave no counters, so the figures are compared only where
        // both runs have them.
        if (alone.counters && result.counters) {
            EXPECT_EQ(alone.counters->max_memory_usage, result.counters->max_memory_usage);
        }
    }
}

TEST(Runner, NeverLoadsTheModuleInTheCaller) {
    run(fixture, challenge_of(1, {}, 0));
    std::string error;
    // Text still in the buffer would be copied into a forked child and could then be printed
    // twice.
    std::fflush(stdout);
    run_help_in_child(fixture, std::chrono::seconds(10), error);
    // RTLD_NOLOAD gives a handle only for a library that is already in this process and loads
    // nothing itself, so null proves that both calls above kept the module in their children.
    EXPECT_EQ(dlopen(fixture.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(Runner, HelpRunsInAChildUnderATimeout) {
    std::string error;
    std::fflush(stdout);
    RunResult result = run_help_in_child(fixture, std::chrono::seconds(10), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.outcome, Outcome::returned_success);
    RunResult hanging = run_help_in_child(VORN_HELP_HANG_MODULE_PATH, std::chrono::milliseconds(200), error);
    // A timeout is an outcome of the call, not a failure to make it, so the error text stays
    // empty.
    EXPECT_EQ(error, "");
    EXPECT_EQ(hanging.outcome, Outcome::timed_out);
}

// Binary mode and a plain byte copy keep an ELF image intact, zeros included. A file that cannot
// be opened gives an empty string.
std::string read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A copy of the fixture module with one header field changed.
std::string patched_fixture(const std::string &name, std::size_t offset, std::uint16_t value) {
    std::string bytes = read_bytes(fixture);
    // Overwrites two bytes in the byte order of the host, the width of the machine and type fields
    // in the ELF header. The offset and the two bytes must lie within the file.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    std::string path = testing::TempDir() + name;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(ModuleCheck, NamesWhatIsWrongBeforeAnyOfItsCodeRuns) {
    struct Case {
        std::string path;
        std::string message_part;
    };
    // Takes whichever of the two machines the host is not, so the file is foreign on either of
    // them.
    std::uint16_t other_machine = host_machine() == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    std::string foreign = patched_fixture("foreign_module.so", offsetof(Elf64_Ehdr, e_machine), other_machine);
    std::string executable = patched_fixture("executable_module.so", offsetof(Elf64_Ehdr, e_type), ET_EXEC);
    std::string narrow = patched_fixture("narrow_module.so", EI_CLASS, ELFCLASS32);
    const Case cases[] = {
        {foreign, "cannot load module " + foreign + ": it is built for " + machine_name(other_machine) +
                      ", and this host runs on " + machine_name(host_machine())},
        {executable, "it is an ELF file but not a shared object"},
        {narrow, "it is a 32-bit ELF file, not a 64-bit one"},
        {"/dev/null", "cannot load module /dev/null: it is not a regular file"},
        {VORN_NOT_A_MODULE_PATH, "is not a vorn module: it does not export `entry_point`"},
    };
    sat::Challenge challenge = challenge_of(1, {});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_NE(check_module_file(c.path).find(c.message_part), std::string::npos) << check_module_file(c.path);
        RunRequest request{&as_record(challenge), std::nullopt, 100, std::nullopt, {}};
        std::string error;
        // The check runs before the fork, so a null result here means that no process was created.
        EXPECT_FALSE(ChildCall::start(c.path, request, error)) << "no child for a file that fails the check";
        // Starting a call must give the very text of the check, so a user reads the same reason
        // from both.
        EXPECT_EQ(error, check_module_file(c.path));
    }
    // An empty message means that the file passed. Both real modules are checked so that the
    // refusals above cannot come from a check that refuses everything.
    EXPECT_EQ(check_module_file(fixture), "");
    EXPECT_EQ(check_module_file(real_module), "");
}

TEST(ModuleLoading, NamesWhatIsWrong) {
    struct Case {
        std::string path;
        std::string message_part;
    };
    std::string text_file = testing::TempDir() + "not_a_module.so";
    std::FILE *file = std::fopen(text_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("this is text\n", file);
    std::fclose(file);
    // For the text file only the start of the message is fixed and the reason after the path is
    // left open.
    const Case cases[] = {
        {"/nonexistent/module.so", "cannot load module /nonexistent/module.so: No such file or directory"},
        {"/", "it is a directory"},
        {text_file, "cannot load module " + text_file + ": "},
        {VORN_NOT_A_MODULE_PATH, "is not a vorn module: it does not export `entry_point`"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // This loads in the test process itself, unlike the runner, so the table holds just files
        // that must fail to become a module.
        LoadedModule loaded = Module::load(c.path);
        EXPECT_FALSE(loaded.module);
        EXPECT_NE(loaded.error.find(c.message_part), std::string::npos) << loaded.error;
        // The check made without loading has to give the same reason as the real load, since the
        // runner relies on it to refuse a file early.
        EXPECT_NE(check_module_file(c.path).find(c.message_part), std::string::npos) << check_module_file(c.path);
    }
    std::remove(text_file.c_str());
}

}  // namespace
}  // namespace vorn::host
