// Output files: what is at the path decides how it is written, nothing but a
// regular file is ever replaced, and no temporary file is left behind.
#include "host/output_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorn::host {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, named after the process and the test, so that test
// processes running side by side do not meet. Tests compare names() with the exact list they
// expect, which exposes a stray temporary file.
class OutputFile : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vorn-output-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process numbers come round again, so a folder from an earlier run that was cut short may
        // still be here.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // Emptying the folder needs the owner's permissions on it, so they are added back first.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(folder_);
    }

    // Every name in the folder, so that a temporary left behind shows.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto &entry : fs::directory_iterator(folder_)) all.push_back(entry.path().filename());
        // A directory iterator gives entries in no fixed order; sorting lets tests compare against
        // a written list. Subfolders appear as one name and are not entered.
        std::sort(all.begin(), all.end());
        return all;
    }
    static std::string read(const fs::path &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path &path, const std::string &text, mode_t mode = 0644) {
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before chmod. That order lets a 0444 file get its contents, and chmod gives the exact
        // mode whatever the umask.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    static mode_t mode_of(const fs::path &path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        // 07777 keeps the set-user-ID, set-group-ID and sticky bits next to the permissions, so
        // that a test can see them disappear.
        return status.st_mode & 07777;
    }

    fs::path folder_;
};

TEST_F(OutputFile, NewFilesGetThePlainModeAndReplacedFilesKeepTheirs) {
    std::string error;
    fs::path fresh = folder_ / "fresh.json";
    ASSERT_TRUE(write_output_file(fresh, "a long first version\n", {}, error)) << error;
    // The umask can be read only by setting it, so it is set to 0 and put straight back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this is 0644. The temporary starts as 0600 from mkstemp, so the check
    // fails if apply_mode is left out.
    EXPECT_EQ(mode_of(fresh), 0666 & ~mask);

    fs::path secret = folder_ / "secret.json";
    // The old text is longer than the new, so a file overwritten without being cut would show its
    // old tail.
    write(secret, "old contents, longer than the new\n", 0600);
    ASSERT_TRUE(write_output_file(secret, "short\n", {}, error)) << error;
    EXPECT_EQ(read(secret), "short\n");
    EXPECT_EQ(mode_of(secret), 0600u);

    fs::path marked = folder_ / "marked.sh";
    // apply_mode keeps status & 0777, so 04755 comes out as 0755.
    write(marked, "old\n", 04755);
    ASSERT_TRUE(write_output_file(marked, "new\n", {}, error)) << error;
    EXPECT_EQ(mode_of(marked), 0755u) << "new contents never inherit set-user-ID";
    EXPECT_EQ(names(), (std::vector<std::string>{"fresh.json", "marked.sh", "secret.json"}));
}

TEST_F(OutputFile, SymbolicLinksAreFollowedAndKept) {
    std::string error;
    fs::create_directory(folder_ / "data");
    write(folder_ / "data" / "real.cnf", "old\n", 0640);
    // A relative link counts from the folder that holds the link, not from the working directory;
    // resolve has to join the two.
    fs::create_symlink("data/real.cnf", folder_ / "link.cnf");
    fs::create_symlink("link.cnf", folder_ / "chain.cnf");
    // Its target does not exist yet: stat fails on the link, and resolve follows it by hand to
    // data/later.cnf and creates that file.
    fs::create_symlink("data/later.cnf", folder_ / "dangling.cnf");

    ASSERT_TRUE(write_output_file(folder_ / "chain.cnf", "through two links\n", {}, error)) << error;
    EXPECT_TRUE(fs::is_symlink(folder_ / "chain.cnf"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.cnf"));
    EXPECT_EQ(read(folder_ / "data" / "real.cnf"), "through two links\n");
    EXPECT_EQ(mode_of(folder_ / "data" / "real.cnf"), 0640u);

    ASSERT_TRUE(write_output_file(folder_ / "dangling.cnf", "created\n", {}, error)) << error;
    EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.cnf"));
    EXPECT_EQ(read(folder_ / "data" / "later.cnf"), "created\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"chain.cnf", "dangling.cnf", "data", "link.cnf"}));
}

TEST_F(OutputFile, HardLinksStayOneFile) {
    std::string error;
    fs::path first = folder_ / "first.cnf", second = folder_ / "second.cnf";
    write(first, "a much longer old version of the file\n");
    fs::create_hard_link(first, second);
    // Two names give a link count of 2, which selects rewrite_in_place. A rename over second.cnf
    // would leave first.cnf with the old text, and the longer old version shows that the file is
    // cut to its new length.
    ASSERT_TRUE(write_output_file(second, "new\n", {}, error)) << error;
    EXPECT_EQ(read(first), "new\n");
    EXPECT_EQ(fs::hard_link_count(first), 2u);
    EXPECT_TRUE(fs::equivalent(first, second));
}

TEST_F(OutputFile, DevicesAndFifosAreWrittenToNotReplaced) {
    std::string error;
    EXPECT_TRUE(write_output_file("/dev/null", "discarded\n", {}, error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    if (fs::exists("/dev/full")) {
        // Opening /dev/full succeeds and writing to it fails with ENOSPC, so this covers an error
        // from write_all and its errno reaching the message.
        EXPECT_FALSE(write_output_file("/dev/full", "x", {}, error));
        EXPECT_EQ(error, "cannot write '/dev/full': No space left on device");
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }

    fs::path fifo = folder_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread.
    // Its read ends when write_direct closes the descriptor.
    std::thread reader([&] { received = read(fifo); });
    EXPECT_TRUE(write_output_file(fifo, "through the pipe\n", {}, error)) << error;
    // The join must come before `received` is looked at, since the reader thread assigns it.
    reader.join();
    EXPECT_EQ(received, "through the pipe\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
}

// /dev/stdout, /dev/stderr and /dev/fd/N name files already open: a pipe
// (reached through a link that names no path of its own) or a file the shell
// opened for appending, which must not be replaced by a new file.
TEST_F(OutputFile, StreamsNamedByPathAreWrittenWhereTheyPoint) {
    // `fd` is the stream to redirect for the case, or -1 to leave the streams alone and name the
    // new descriptor in the path instead.
    struct Case { const char *name; int fd; bool pipe; std::string path; };
    const Case cases[] = {
        {"standard output into a pipe", STDOUT_FILENO, true, "/dev/stdout"},
        {"standard error into a pipe", STDERR_FILENO, true, "/dev/stderr"},
        {"standard output appending to a file", STDOUT_FILENO, false, "/dev/stdout"},
        {"standard error appending to a file", STDERR_FILENO, false, "/proc/self/fd/2"},
        {"a shell's >(...) pipe", -1, true, "/dev/fd/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path log = folder_ / "log";
        write(log, "kept\n");
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe(ends), 0);
        // O_APPEND is what a shell's >> sets. The output must go through this open description to
        // land after "kept".
        int opened = c.pipe ? ends[1] : ::open(log.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(opened, 0);
        // With descriptor 7, "/dev/fd/" becomes "/dev/fd/7".
        std::string path = c.fd < 0 ? c.path + std::to_string(opened) : c.path;
        // Test output still buffered would otherwise be flushed into the pipe or the log once the
        // stream is redirected.
        std::fflush(nullptr);
        int saved = c.fd < 0 ? -1 : ::dup(c.fd);
        if (c.fd >= 0) ::dup2(opened, c.fd);
        std::string error;
        bool written = write_output_file(path, "new\n", {}, error);
        // The stream is restored before any expectation runs, so that failure messages reach the
        // real output and not the pipe or the log.
        if (c.fd >= 0) ::dup2(saved, c.fd), ::close(saved);
        ::close(opened);
        // For a pipe, `opened` is ends[1] and is closed already. In both cases no write end may
        // stay open here, or the read below would wait for ever on an empty pipe.
        if (!c.pipe) ::close(ends[1]);
        char received[16] = {};
        ssize_t got = ::read(ends[0], received, sizeof received);
        ::close(ends[0]);
        EXPECT_TRUE(written) << error;
        EXPECT_EQ(std::string(received, got > 0 ? got : 0), c.pipe ? "new\n" : "");
        EXPECT_EQ(read(log), c.pipe ? "kept\n" : "kept\nnew\n");
        EXPECT_EQ(names(), std::vector<std::string>{"log"});
    }
}

TEST_F(OutputFile, ReadOnlyFilesNeedForce) {
    std::string error;
    fs::path kept = folder_ / "kept.cnf";
    write(kept, "precious\n", 0444);
    // This holds for root too: access() lets root write, but is_read_only also looks at the mode,
    // and 0444 & 0222 is 0.
    EXPECT_FALSE(write_output_file(kept, "new\n", {}, error));
    EXPECT_EQ(error, "cannot write '" + kept.string() + "': the file is read-only; give --force to replace it");
    EXPECT_EQ(read(kept), "precious\n");

    // The rename needs write permission on the folder, not on the old file, and apply_mode gives
    // the new file the old 0444.
    ASSERT_TRUE(write_output_file(kept, "new\n", {.force = true}, error)) << error;
    EXPECT_EQ(read(kept), "new\n");
    EXPECT_EQ(mode_of(kept), 0444u);
    EXPECT_EQ(names(), std::vector<std::string>{"kept.cnf"});
}

// Every refusal says what is wrong in the user's terms, and touches nothing.
TEST_F(OutputFile, RefusalsSayWhatIsWrong) {
    fs::create_directory(folder_ / "taken");
    write(folder_ / "plain.txt", "text\n");
    // The two links name each other. stat fails on them, and resolve then gives up when its count
    // of hops passes 40.
    fs::create_symlink("loop.b", folder_ / "loop.a");
    fs::create_symlink("loop.a", folder_ / "loop.b");
    const std::string f = folder_.string();
    struct Case { std::string path; std::string reason; };
    // The trailing slash is refused before anything is looked up, so "/taken/" and "/new/" give
    // the same reason. The 256-byte name is one over the limit, and the message quotes its first
    // 40 bytes.
    const Case cases[] = {
        {f + "/taken", "it is a folder; give the name of a file"},
        {f + "/taken/", "the name ends in '/', so it names a folder; give the name of a file"},
        {f + "/new/", "the name ends in '/', so it names a folder; give the name of a file"},
        {".", "it is a folder; give the name of a file"},
        {f + "/missing/out.json", "the folder '" + f + "/missing' does not exist"},
        {f + "/plain.txt/out.json", "'" + f + "/plain.txt' is not a folder"},
        {f + "/loop.a", "it is a loop of symbolic links"},
        {f + "/" + std::string(256, 'n'), "the name '" + std::string(40, 'n') + "'... is longer than the 255 bytes a file name may have"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(write_output_file(c.path, "x", {}, error));
        EXPECT_EQ(error, "cannot write '" + c.path + "': " + c.reason);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"loop.a", "loop.b", "plain.txt", "taken"}));
    EXPECT_EQ(read(folder_ / "plain.txt"), "text\n");
}

// The temporary name is cut to fit wherever the target's own name fits.
TEST_F(OutputFile, LongestNamesStillWork) {
    // The temporary name is a dot, at most 247 bytes of the target's name and the 7 bytes of
    // ".XXXXXX", 255 in all. Both lengths are over 247, so both get cut.
    for (std::size_t length : {250u, 255u}) {
        std::string error;
        fs::path path = folder_ / std::string(length, 'l');
        ASSERT_TRUE(write_output_file(path, "long\n", {}, error)) << error;
        // The first write creates the file and the second replaces it, so both ways into the
        // temporary file are covered.
        ASSERT_TRUE(write_output_file(path, "longer\n", {}, error)) << error;
        EXPECT_EQ(read(path), "longer\n");
        fs::remove(path);
    }
    EXPECT_TRUE(names().empty());
}

// Runs `check` in a child process as the user nobody, without groups, so that
// permissions bind as for any user even when the tests run as root. Returns
// the child's verdict, or why no such child could run (nobody must be able
// to reach `reached`).
struct UnprivilegedRun {
    // `passed` has a meaning only when `ran` is true; otherwise `impossible` holds the reason.
    bool ran = false;
    bool passed = false;
    std::string impossible;
};

UnprivilegedRun run_as_nobody(const fs::path &reached, const std::function<void()> &check) {
    const struct passwd *nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) return {false, false, "there is no unprivileged user nobody"};
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    // The child gets a copy of the stdout buffer, and text left in it would be printed twice.
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child < 0) return {false, false, std::string("fork failed: ") + std::strerror(errno)};
    if (child == 0) {
        // Groups go first and the user last, because changing groups needs the privileges that
        // setresuid gives up. Setting the real, effective and saved IDs leaves no way back.
        bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
        // 77 and 78 tell the parent that the check did not run; 0 and 1 are its verdict.
        if (!dropped || ::geteuid() == 0) ::_exit(77);
        if (::access(reached.c_str(), R_OK | X_OK) != 0) ::_exit(78);
        check();
        // _exit does not flush stdio, so the failure messages are pushed out here. It also skips
        // TearDown, which would delete the folder while the parent still uses it. Failures are
        // recorded in the child's memory, so the exit status has to carry them.
        std::fflush(stdout);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {false, false, "this process may not become nobody"};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 78) {
        return {false, false, "nobody cannot reach " + reached.string() + " (set TMPDIR to a folder open to every user)"};
    }
    // A child killed by a signal counts as run and not passed.
    return {true, WIFEXITED(status) && WEXITSTATUS(status) == 0, ""};
}

TEST_F(OutputFile, AnUnwritableFolderFailsWithoutLeavingAnything) {
    fs::path locked = folder_ / "locked";
    fs::create_directory(locked);
    write(locked / "old.cnf", "old\n");
    // The file itself stays writable by its owner: only the folder refuses the temporary file.
    auto check = [&] {
        std::string error;
        // old.cnf is writable and has one name, so the output takes the replace path, where
        // mkstemp fails for want of write permission on the folder.
        EXPECT_FALSE(write_output_file(locked / "old.cnf", "new\n", {}, error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        EXPECT_EQ(read(locked / "old.cnf"), "old\n");
        std::vector<std::string> left;
        // names() does not look inside subfolders, so this folder is listed here.
        for (const auto &entry : fs::directory_iterator(locked)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"old.cnf"});
    };
    if (::geteuid() != 0) {
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        check();
    } else {
        // Root writes into any folder: the check runs as nobody, who owns the folder and the file.
        const struct passwd *nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr) << "there is no user nobody";
        // nobody must own both, so that the owner bits set below are the ones that apply to the
        // child.
        for (const fs::path &path : {locked, locked / "old.cnf"}) ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        UnprivilegedRun run = run_as_nobody(locked, check);
        // Write permission comes back before GTEST_SKIP, which returns from the test at once.
        fs::permissions(locked, fs::perms::owner_all);
        if (!run.ran) GTEST_SKIP() << "cannot run as an unprivileged user: " << run.impossible;
        EXPECT_TRUE(run.passed) << "the check failed as nobody (its failures are printed above)";
    }
    // TearDown opens up only the outer folder, and removing old.cnf needs write permission on this
    // one.
    fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace vorn::host
