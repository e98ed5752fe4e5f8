// A signal that ends `vorn run` takes down whatever the module started in its
// child, not only the child: the real binary, a fixture that forks and hangs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "target_program.hpp"

namespace vorn::testing {
namespace {

const std::string vorn = VORN_BINARY_DIR "/bin/vorn";
const std::string fixture = VORN_FIXTURE_MODULE_PATH;
constexpr int act_leave_grandchild_and_hang = 13;

struct ProcessState {
    char state = 0;
    long ppid = 0;
    long group = 0;
};

// pid (comm) state ppid pgrp ...: comm may hold spaces, so read after its last ')'.
bool read_state(const std::filesystem::path &proc_entry, ProcessState &process) {
    std::ifstream stat(proc_entry / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    return static_cast<bool>(fields >> process.state >> process.ppid >> process.group);
}

// The process group that `parent`'s child leads, or 0 until it leads one:
// right after the fork the child is still in the group it inherited (the
// test's own, with every other process of the test run in it).
pid_t child_group_of(pid_t parent) {
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        ProcessState process;
        if (read_state(entry.path(), process) && process.ppid == parent && process.state != 'Z' &&
            std::to_string(process.group) == entry.path().filename().string()) {
            return static_cast<pid_t>(process.group);
        }
    }
    return 0;
}

int living_members(pid_t group) {
    int living = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        ProcessState process;
        if (read_state(entry.path(), process) && process.group == group && process.state != 'Z') ++living;
    }
    return living;
}

pid_t start_hanging_run() {
    char seed[65];
    std::snprintf(seed, sizeof seed, "%02x%062d", act_leave_grandchild_and_hang, 0);
    std::vector<std::string> words = target_command_line(
        vorn, {"run", "--module", fixture, "--seed", seed, "--track", "num_variables=3,clauses_to_variables_ratio=1000",
               "--timeout", "60"});
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

TEST(RunCommand, ASignalTakesDownWhatTheModuleStarted) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        pid_t run = start_hanging_run();
        ASSERT_GT(run, 0);
        // The child and the process it forked, both in the child's group.
        pid_t group = 0;
        for (int tries = 0; tries < 1000 && (group == 0 || living_members(group) < 2); ++tries) {
            usleep(10'000);
            if (group == 0) group = child_group_of(run);
        }
        ASSERT_NE(group, 0) << "vorn run started no child";
        ASSERT_EQ(living_members(group), 2) << "the module's own process did not start";

        kill(run, signal);
        int status = 0;
        ASSERT_EQ(waitpid(run, &status, 0), run);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "vorn run ended with status " << status;
        // SIGKILL is delivered asynchronously: allow the group a moment to go.
        for (int tries = 0; tries < 200 && living_members(group) > 0; ++tries) usleep(10'000);
        EXPECT_EQ(living_members(group), 0) << "a process the module started outlived vorn run";
    }
}

}  // namespace
}  // namespace vorn::testing
