// `vorn generate` end to end: the real binary, its exit statuses, standard
// error and outputs, and minisat reading the DIMACS it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "satisfiability/challenge.hpp"
#include "satisfiability/text/challenge_json.hpp"
#include "satisfiability/text/seed_text.hpp"
#include "target_program.hpp"

// POSIX leaves the declaration of environ to the program. It is passed to posix_spawn so that the
// child inherits the test's environment.
extern char **environ;

namespace vorn::cli {
namespace {

namespace fs = std::filesystem;
namespace sat = vorn::satisfiability;

// A seed has 32 bytes at two hex digits each, hence 64 characters.
const std::string zero_seed(64, '0');
// Each byte holds its own index, 00 to 1f, so a wrong byte order would change the instance;
// zero_seed cannot show that.
const std::string counting_seed = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct Outcome {
    int status = -1;  // exit status; -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so
// callers cannot tell a missing file from an empty one.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty lines inside the text are kept, and the last line counts with or without its newline:
// "a\n\nb" gives three lines, an empty text none.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Gives each test its own folder and runs programs as child processes whose streams are captured
// in files there. With files instead of pipes, a child can write any amount without the test
// having to drain it meanwhile.
class GenerateCommand : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run in parallel apart; the remove_all
        // below clears what an aborted run under the same name left.
        folder_ = fs::temp_directory_path() / ("vorn-generate-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs `program` with `args`, standard output going to `stdout_path` (a file in the folder by default).
    Outcome run(const std::string &program, const std::vector<std::string> &args, std::string stdout_path = {}) {
        fs::path out = folder_ / "stdout", err = folder_ / "stderr";
        if (stdout_path.empty()) stdout_path = out;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions take effect in the child and leave the test's own descriptors alone.
        // O_TRUNC drops what an earlier run in the same test captured.
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> words = vorn::target_command_line(program, args);
        // argv only points into the strings of words, so words must stay unchanged until the spawn
        // has returned. The const_cast is needed because posix_spawn takes char pointers that are
        // not const.
        std::vector<char *> argv;
        for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        // argv[0] is used as a path; unlike posix_spawnp, this call does not search PATH.
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        // A program that could not be started gives status -1 and empty streams. A program ended
        // by a signal also has status -1, but its streams are read.
        if (spawned != 0) return outcome;
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
        // Output sent elsewhere, such as to /dev/full, is not read back, so out stays empty for
        // it.
        outcome.out = stdout_path == out.string() ? read_file(out) : "";
        outcome.err = read_file(err);
        return outcome;
    }

    Outcome vorn(const std::vector<std::string> &args, std::string stdout_path = {}) {
        return run(VORN_BINARY_DIR "/bin/vorn", args, std::move(stdout_path));
    }

    // Files in the folder other than the captured streams.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        // Hidden names are listed too, so a leftover temporary file whose name starts with a dot
        // is found. The iteration order is unspecified, which does not matter to the tests because
        // they compare against a single name or none.
        for (const auto &entry : fs::directory_iterator(folder_)) {
            std::string name = entry.path().filename();
            if (name != "stdout" && name != "stderr") names.push_back(name);
        }
        return names;
    }

    fs::path folder_;
};

// 3 variables at 1000 clauses per 1000 give 3 clauses. Comparing the exact text fixes the field
// order, the absence of spaces and the final newline, as well as the clauses drawn for this seed.
TEST_F(GenerateCommand, PrintsTheChallengeJsonByDefault) {
    Outcome result = vorn({"generate", "--seed", zero_seed, "--track", "num_variables=3,clauses_to_variables_ratio=1000"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "{\"seed\":\"" + zero_seed +
                              "\",\"num_variables\":3,\"clauses\":[[1,3,-3],[3,-3,3],[-1,-3,-1]]}\n");
}

// The track names its keys in the opposite order here, which must not matter. The expected text
// comes from the library itself, so this checks what the command adds: parsing its arguments and
// passing the result through unchanged.
TEST_F(GenerateCommand, JsonAgreesWithTheLibrary) {
    Outcome result = vorn({"generate", "--track", "clauses_to_variables_ratio=4267,num_variables=300", "--seed",
                           counting_seed, "--format", "json"});
    ASSERT_EQ(result.status, 0) << result.err;
    auto seed = sat::text::parse_seed_hex(counting_seed);
    sat::Challenge expected = sat::Challenge::generate_instance(*seed.value, {300, 4267});
    EXPECT_EQ(result.out, sat::text::format_challenge_json(expected) + "\n");
}

// 5 variables at 1600 clauses per 1000 give the 8 clauses of the header. Clauses that repeat a
// literal, such as -5 -5 -4, or hold both signs of a variable, such as -4 2 -2, must appear
// unsimplified.
TEST_F(GenerateCommand, DimacsHasTheSeedAndTrackThenTheClauses) {
    const std::string track = "num_variables=5,clauses_to_variables_ratio=1600";
    Outcome result = vorn({"generate", "--seed", counting_seed, "--track", track, "--format", "dimacs"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "c vorn generate --seed " + counting_seed + " --track " + track +
                              "\np cnf 5 8\n3 -1 -4 0\n-1 2 4 0\n-4 2 -2 0\n-1 4 -4 0\n-5 -5 -4 0\n"
                              "-4 3 1 0\n-3 3 2 0\n5 3 4 0\n");
}

TEST_F(GenerateCommand, UsageErrorsAreOneLineNamingTheOption) {
    const std::string track = "num_variables=5,clauses_to_variables_ratio=1000";
    struct Case { std::vector<std::string> args; std::vector<std::string> mentions; };
    // Each case pairs an argument list with fragments that its one error line must contain.
    // 2147483646 * 4294967295 / 1000 is the clause count 9223372026117358 in the memory case.
    // 4294967306 is 2^32 + 10, which would pass for 10 variables if it were cut to 32 bits.
    const Case cases[] = {
        {{"generate", "--track", track}, {"--seed"}},
        {{"generate", "--seed", zero_seed}, {"--track"}},
        {{"generate", "--seed", zero_seed.substr(1), "--track", track}, {"--seed", "64 hex digits", "got 63"}},
        {{"generate", "--seed", "0x" + zero_seed.substr(2), "--track", track}, {"--seed", "64 hex digits"}},
        {{"generate", "--seed", zero_seed, "--track", "num_variables=5"},
         {"--track", "clauses_to_variables_ratio", "a string of the form 'key=value,key=value'"}},
        {{"generate", "--seed", zero_seed, "--track", "5,1000"}, {"--track", "key=value,key=value"}},
        {{"generate", "--seed", zero_seed, "--track", track, "--format", "xml"}, {"--format", "xml"}},
        {{"generate", "--seed", zero_seed, "--track", track, "--colour"}, {"--colour"}},
        {{"generate", "--seed", zero_seed, "--track", track, "--output", ""}, {"--output: the value is empty"}},
        {{"generate", "--seed", zero_seed, "--track", "num_variables=2147483646,clauses_to_variables_ratio=4294967295"},
         {"--track", "9223372026117358 clauses", "memory"}},
        {{"frobnicate", "--seed", zero_seed}, {"unknown verb 'frobnicate'", "generate"}},
        {{std::string(300, 'v')}, {"unknown verb '" + std::string(40, 'v') + "'... (the verbs are"}},
        {{"generate", "--seed", zero_seed, "--track", "a\x1b[2J\x07"}, {"--track", "'a\\x1b[2J\\x07'"}},
        {{"generate", "--seed", zero_seed, "--track", "num_variables=4294967306,clauses_to_variables_ratio=0"},
         {"--track: the instance would have 4294967306 variables, more than the 2147483647"}},
    };
    for (const auto &c : cases) {
        Outcome result = vorn(c.args);
        // The last argument labels a failed check, since the loop runs many cases through the same
        // expectations.
        std::string shown = c.args.back();
        EXPECT_EQ(result.status, 2) << shown << ": " << result.err;
        EXPECT_EQ(result.out, "") << shown;
        auto lines = lines_of(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        // rfind with position 0 tests for a prefix: it can match only at the start of the line.
        EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u) << lines[0];
        // char may be signed, which makes the bytes of non-ASCII text negative; the first
        // comparison keeps them from being taken for control bytes. The case with an escape
        // sequence in its track depends on this check.
        for (char byte : lines[0]) EXPECT_FALSE(byte >= 0 && byte < 0x20) << "no control bytes reach the terminal";
        for (const std::string &mention : c.mentions) EXPECT_NE(lines[0].find(mention), std::string::npos) << lines[0];
    }
}

// Without a verb, the list of verbs goes to standard error and standard output stays empty. Only
// the last line is compared exactly; the lines above it need only name the verbs.
TEST_F(GenerateCommand, BareCommandShowsTheVerbsThenOneErrorLine) {
    Outcome result = vorn({});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    auto lines = lines_of(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error: no verb given; see 'vorn --help'");
    for (const char *verb : {"generate", "run", "help"}) EXPECT_NE(result.err.find(verb), std::string::npos) << verb;
}

// These tracks get past the checks on the command line and fail inside the generator, hence status
// 1 where a usage error gives 2. The last two ask for 2^62 + 10 and 2^61 + 10 variables, and at a
// ratio of 1000 for as many clauses.
TEST_F(GenerateCommand, GeneratorPanicsBecomeOneErrorLineAndNoFile) {
    const fs::path kept = folder_ / "kept.json";
    std::ofstream(kept) << "previous contents\n";
    struct Case { std::string track; std::string message; };
    const Case cases[] = {
        {"num_variables=0,clauses_to_variables_ratio=0", "is not below high"},
        {"num_variables=2147483647,clauses_to_variables_ratio=1000", "is not below high"},
        {"num_variables=4611686018427387914,clauses_to_variables_ratio=1000", "overflows the signed size range"},
        {"num_variables=2305843009213693962,clauses_to_variables_ratio=1000", "capacity overflow"},
    };
    for (const auto &c : cases) {
        // new.json must not come into being, and kept.json must survive with its contents.
        for (std::string target : {"new.json", "kept.json"}) {
            Outcome result = vorn({"generate", "--seed", zero_seed, "--track", c.track, "--output", folder_ / target});
            EXPECT_EQ(result.status, 1) << c.track << ": " << result.err;
            auto lines = lines_of(result.err);
            ASSERT_FALSE(lines.empty());
            const std::string &last = lines.back();
            // The expected line borrows its tail from the actual one, from just after the three
            // characters "': ", so this fixes only the text up to there. The panic's message is
            // checked on its own below.
            EXPECT_EQ(last, "Error: cannot generate an instance for track '" + c.track + "': " +
                                last.substr(last.find("': ") + 3));
            EXPECT_NE(last.find(c.message), std::string::npos) << last;
            // Lines from the panic itself may come before the error line; a line of any other form
            // fails the test.
            for (const std::string &line : lines) {
                EXPECT_TRUE(line.rfind("Error: ", 0) == 0 || line.rfind("panicked at ", 0) == 0) << line;
            }
        }
    }
    // Checked once after all cases: a temporary file left by any of them would show up as a second
    // name.
    EXPECT_EQ(outputs(), std::vector<std::string>{"kept.json"});
    EXPECT_EQ(read_file(kept), "previous contents\n");
}

TEST_F(GenerateCommand, OutputFileReplacesTheOldOneAndStdoutStaysEmpty) {
    const fs::path target = folder_ / "instance.cnf";
    // The old contents are far longer than the new, so a write in place without truncation would
    // leave x characters at the end and fail the comparison below.
    std::ofstream(target) << std::string(100000, 'x');
    Outcome result = vorn({"generate", "--seed", zero_seed, "--track", "num_variables=3,clauses_to_variables_ratio=1000",
                           "--format", "dimacs", "--output", target});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    std::string written = read_file(target);
    // The text is compared from the header to the end of the file, which skips the comment line
    // with the seed and track.
    EXPECT_EQ(written.substr(written.find("p cnf")), "p cnf 3 3\n1 3 -3 0\n3 -3 3 0\n-1 -3 -1 0\n");
    EXPECT_EQ(outputs(), std::vector<std::string>{"instance.cnf"});
}

TEST_F(GenerateCommand, UnwritableOutputsAreErrors) {
    const std::string track = "num_variables=3,clauses_to_variables_ratio=1000";
    // The parent folder does not exist, and the command is expected to fail instead of creating
    // it.
    Outcome missing = vorn({"generate", "--seed", zero_seed, "--track", track, "--output", folder_ / "no" / "x.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error: cannot write '"), std::string::npos) << missing.err;
    // On Linux, writes to /dev/full fail with ENOSPC, which shows that a failed write to standard
    // output is reported and does not end in status 0.
    if (fs::exists("/dev/full")) {
        Outcome full = vorn({"generate", "--seed", zero_seed, "--track", track}, "/dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "Error: cannot write to standard output: No space left on device\n");
    }
}

TEST_F(GenerateCommand, OutputOptionsNameTheProblem) {
    const std::string track = "num_variables=3,clauses_to_variables_ratio=1000";
    const fs::path kept = folder_ / "kept.cnf";
    std::ofstream(kept) << "precious\n";
    // Only the file loses its write permission. The folder keeps it, so renaming a new file over
    // this one would still succeed; the refusal has to come from the command.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::group_read);
    Outcome refused = vorn({"generate", "--seed", zero_seed, "--track", track, "--output", kept});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: cannot write '" + kept.string() + "': the file is read-only; give --force to replace it\n");
    EXPECT_EQ(read_file(kept), "precious\n");
    Outcome forced = vorn({"generate", "--seed", zero_seed, "--track", track, "--output", kept, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // An opening brace is enough to show that the JSON record has replaced the old text.
    EXPECT_EQ(read_file(kept).substr(0, 1), "{");

    // The trailing slash makes the path name a folder, which must be reported as such and not as a
    // general write error.
    Outcome folder = vorn({"generate", "--seed", zero_seed, "--track", track, "--output", folder_.string() + "/"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("names a folder; give the name of a file"), std::string::npos) << folder.err;

    Outcome dash = vorn({"generate", "--seed", zero_seed, "--track", track, "--output", "-"});
    EXPECT_EQ(dash.status, 0);
    EXPECT_EQ(dash.out.substr(0, 9), "{\"seed\":\"");
    // Neither the refused runs nor the forced one may leave another file beside the target.
    EXPECT_EQ(outputs(), std::vector<std::string>{"kept.cnf"});
}

// A signal that ends `vorn generate` while it writes its output removes the
// temporary file first. The signal is sent as soon as the temporary file
// appears (inotify), well before the tens of megabytes are written.
class GenerateSignals : public GenerateCommand {
  protected:
    // Starts `vorn generate` on a large instance with its outputs discarded;
    // `file_size_limit` (0: none) is set in the child before it starts.
    pid_t start(const fs::path &output, rlim_t file_size_limit = 0) {
        // 150000 variables at 4267 clauses per 1000 give about 640000 clauses, enough output for a
        // signal to arrive during the write.
        std::vector<std::string> args = vorn::target_command_line(
            VORN_BINARY_DIR "/bin/vorn", {"generate", "--seed", zero_seed, "--track",
                                          "num_variables=150000,clauses_to_variables_ratio=4267", "--format", "dimacs",
                                          "--output", output});
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // fork is used here because the file size limit has to be set in the child, which the file
        // actions of posix_spawn cannot do. argv is built beforehand, so the child makes only
        // system calls before execv. If execv fails, _exit ends the child without running the exit
        // handlers it inherited from the test.
        pid_t pid = fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1), ::dup2(null, 2);
            if (file_size_limit != 0) {
                // Sets the soft and the hard limit alike. Resource limits survive execv, so this
                // one binds the program under test.
                rlimit limit{file_size_limit, file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Waits (at most a minute, against a hang) until a file whose name starts with `prefix` is created in the folder.
    bool wait_for_creation(int watch, const std::string &prefix) {
        // The buffer receives raw inotify_event records, and the alignment makes the cast to that
        // type below valid.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd ready{watch, POLLIN, 0};
            // Both a timeout and a poll error return false. The timeout starts afresh for each
            // round of events.
            if (::poll(&ready, 1, 60'000) != 1) return false;
            ssize_t got = ::read(watch, buffer, sizeof buffer);
            // One read can deliver several events. Each is a fixed header followed by len bytes of
            // name, null padding included, so the next one starts at the sum of both. A failed
            // read makes got negative, which skips the loop and leads back to poll.
            for (char *at = buffer; got > 0 && at < buffer + got;) {
                auto *event = reinterpret_cast<inotify_event *>(at);
                if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) return true;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    // Also reaps the child. The result is 0 when the process exited by itself, whatever its
    // status, and the retry loop below relies on that.
    static int end_signal(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
};

TEST_F(GenerateSignals, NoTemporaryFileOutlivesTheProcess) {
    const fs::path output = folder_ / "big.cnf";
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        int ended_by = 0;
        // Should the whole write finish before the signal lands, the run is repeated.
        for (int attempt = 0; attempt < 3 && ended_by == 0; ++attempt) {
            // An attempt that finished before its signal has left a complete big.cnf; removing it
            // gives the next attempt an empty folder.
            fs::remove(output);
            // The watch has to exist before the child starts, or the temporary file could appear
            // unseen and the wait would run into its timeout. IN_CLOEXEC keeps the descriptor out
            // of the program that the child executes.
            int watch = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, folder_.c_str(), IN_CREATE), 0);
            pid_t pid = start(output);
            ASSERT_GT(pid, 0);
            // The result is kept and asserted only after the child has been signalled and reaped
            // and the watch closed, so a failure leaves no process behind.
            bool created = wait_for_creation(watch, ".big.cnf.");
            ::kill(pid, signal);
            ended_by = end_signal(pid);
            ::close(watch);
            ASSERT_TRUE(created) << "no temporary file appeared";
        }
        // A handler that cleaned up and then exited normally would leave ended_by at 0 and fail
        // here.
        EXPECT_EQ(ended_by, signal) << "the signal still ends the process";
        // This covers big.cnf as well as the temporary file: an interrupted write must not leave
        // the target either.
        EXPECT_TRUE(outputs().empty()) << "left behind: " << (outputs().empty() ? "" : outputs()[0]);
    }
}

TEST_F(GenerateSignals, TheFileSizeLimitSignalRemovesTheTemporaryFileToo) {
    const fs::path output = folder_ / "big.cnf";
    std::ofstream(output) << "previous\n";
    // 1 << 20 bytes is 1 MiB. Some 640000 clauses at 8 bytes or more each are over 5 MB, so the
    // write is bound to hit the limit and the kernel raises SIGXFSZ without the test sending
    // anything.
    pid_t pid = start(output, 1 << 20);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(end_signal(pid), SIGXFSZ);
    // The file from before must still be the only one there, with its old contents, since the new
    // text was never complete.
    EXPECT_EQ(outputs(), std::vector<std::string>{"big.cnf"});
    EXPECT_EQ(read_file(output), "previous\n");
}

// Help that was asked for goes to standard output with status 0, unlike the bare command, which
// shows the verbs on standard error with status 2.
TEST_F(GenerateCommand, HelpListsTheVerbAndItsOptions) {
    Outcome top = vorn({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("generate"), std::string::npos) << top.out;
    Outcome verb = vorn({"generate", "--help"});
    EXPECT_EQ(verb.status, 0);
    for (const char *option : {"--seed", "--track", "--format", "--output"}) {
        EXPECT_NE(verb.out.find(option), std::string::npos) << verb.out;
    }
}

// minisat reads the DIMACS output, and its model satisfies the instance as
// the JSON form states it. minisat counts the variables it meets, so it warns
// about the header exactly when some variable occurs in no clause.
TEST_F(GenerateCommand, MinisatReadsTheDimacsOutput) {
    const std::string minisat = "/usr/bin/minisat";
    if (!fs::exists(minisat)) GTEST_SKIP() << "minisat is not installed";
    // The third track gives 10 clauses with 30 literals, which cannot touch all 50 variables. The
    // last has no clauses at all.
    const std::string tracks[] = {
        "num_variables=100,clauses_to_variables_ratio=3000",  // satisfiable in practice
        "num_variables=20,clauses_to_variables_ratio=10000",  // unsatisfiable in practice
        "num_variables=50,clauses_to_variables_ratio=200",    // leaves variables unused
        "num_variables=8,clauses_to_variables_ratio=0",
    };
    for (const std::string &track : tracks) {
        const fs::path cnf = folder_ / "instance.cnf", model = folder_ / "model.txt";
        ASSERT_EQ(vorn({"generate", "--seed", counting_seed, "--track", track, "--format", "dimacs", "--output", cnf})
                      .status,
                  0);
        // The same seed and track in the other format describe the same instance, so the parsed
        // JSON can serve as the reference for the DIMACS file.
        Outcome json = vorn({"generate", "--seed", counting_seed, "--track", track});
        auto challenge = sat::text::parse_challenge_json(json.out);
        ASSERT_TRUE(challenge.ok()) << challenge.error;
        const std::uint64_t variables = challenge.value->num_variables;
        // Stays 0 when there are no clauses, as in the last track.
        std::uint64_t highest = 0;
        for (const sat::Clause &clause : challenge.value->clauses) {
            for (sat::Literal literal : clause) highest = std::max<std::uint64_t>(highest, std::abs(literal));
        }

        // minisat exits with 10 for satisfiable and 20 for unsatisfiable. Verbosity 1 makes it
        // print the statistics that are searched below.
        Outcome solved = run(minisat, {"-verb=1", cnf, model});
        EXPECT_TRUE(solved.status == 10 || solved.status == 20) << track << ": " << solved.status << solved.out;
        EXPECT_EQ(solved.out.find("PARSE ERROR"), std::string::npos) << solved.out;
        // Compares the highest variable number used in a clause with the count in the header: with
        // 8 variables and no clauses, 0 differs from 8 and the warning is expected.
        std::string expected_err = highest == variables ? "" : "WARNING! DIMACS header mismatch: wrong number of variables.\n";
        EXPECT_EQ(solved.err, expected_err) << track;
        EXPECT_NE(solved.out.find("Number of clauses:  "), std::string::npos) << solved.out;
        // Only a satisfiable instance comes with a model to check.
        if (solved.status != 10) continue;

        std::istringstream words(read_file(model));
        std::string verdict;
        words >> verdict;
        ASSERT_EQ(verdict, "SAT");
        // Variables are numbered from 1, so index 0 is unused and the vector has one more element.
        // A variable that the model does not mention stays false.
        std::vector<bool> value(variables + 1, false);
        // The model lists signed variable numbers and ends with 0. at throws if minisat names a
        // variable beyond the instance's count.
        for (long long literal; words >> literal && literal != 0;) value.at(std::llabs(literal)) = literal > 0;
        for (const sat::Clause &clause : challenge.value->clauses) {
            bool satisfied = false;
            // A literal holds when the variable's value equals its sign: -3 holds when value[3] is
            // false, 3 when it is true.
            for (sat::Literal literal : clause) satisfied |= value[std::abs(literal)] == (literal > 0);
            EXPECT_TRUE(satisfied) << track;
        }
    }
}

}  // namespace
}  // namespace vorn::cli
