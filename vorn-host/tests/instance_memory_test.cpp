// The memory estimate against what `vorn run` really holds: the peak resident
// sizes of the host process and of the call's child, added up and less those
// of a run on a small instance, stay within the estimate for instances whose cost
// lies in their clauses, their literals or both.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/instance_size.hpp"
#include "proc_file.hpp"
#include "target_program.hpp"

extern char **environ;

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;

const std::string vorn = VORN_BINARY_DIR "/bin/vorn";

std::uint64_t high_water_mark(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string text = proc_file_text(entry.path() / "stat");
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) found.push_back(std::stoi(name));
    }
    return found;
}

// Runs `vorn run --cnf path` and returns the summed peak resident sizes of
// its processes, sampled until it ends. A sample can only come too early, so
// the figure never exceeds the real one.
std::uint64_t peak_of_run(const std::string &path, const std::string &timeout = "20") {
    std::vector<std::string> words = target_command_line(vorn, {"run", "--cnf", path, "--timeout", timeout});
    std::vector<char *> argv;
    for (auto &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 0;
    // `vorn run` starts one child for the call; once it is found, only the two are sampled.
    std::map<pid_t, std::uint64_t> peaks;
    std::vector<pid_t> processes = {pid};
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (processes.size() == 1) {
            std::vector<pid_t> children = children_of(pid);
            processes.insert(processes.end(), children.begin(), children.end());
        }
        for (pid_t process : processes) peaks[process] = std::max(peaks[process], high_water_mark(process));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint64_t total = 0;
    for (const auto &[process, peak] : peaks) total += peak;
    return total;
}

struct Instance {
    const char *name;
    host::InstanceShape shape;
    std::string path;
};

Instance write_instance(const char *name, std::uint64_t variables, const std::vector<std::vector<int>> &clauses) {
    Instance instance{name, {variables, clauses.size(), 0}, ::testing::TempDir() + "memory_" + std::to_string(getpid()) + ".cnf"};
    std::ofstream out(instance.path);
    out << "p cnf " << variables << " " << clauses.size() << "\n";
    for (const auto &clause : clauses) {
        for (int literal : clause) out << literal << ' ';
        out << "0\n";
        instance.shape.num_literals += clause.size();
    }
    return instance;
}

std::vector<std::vector<int>> random_clauses(int variables, std::size_t count, std::size_t length) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> variable(1, variables);
    std::vector<std::vector<int>> clauses(count);
    for (auto &clause : clauses) {
        for (std::size_t i = 0; i < length; ++i) clause.push_back(random() % 2 ? variable(random) : -variable(random));
    }
    return clauses;
}

// Twelve pigeons in eleven holes: small, and more search than the module
// finishes in the fraction of a second that the baseline run lasts, so that
// both of its processes are sampled.
std::vector<std::vector<int>> pigeonhole() {
    const int pigeons = 12, holes = 11;
    auto sits = [&](int pigeon, int hole) { return pigeon * holes + hole + 1; };
    std::vector<std::vector<int>> clauses;
    for (int pigeon = 0; pigeon < pigeons; ++pigeon) {
        clauses.emplace_back();
        for (int hole = 0; hole < holes; ++hole) clauses.back().push_back(sits(pigeon, hole));
    }
    for (int hole = 0; hole < holes; ++hole) {
        for (int a = 0; a < pigeons; ++a) {
            for (int b = a + 1; b < pigeons; ++b) clauses.push_back({-sits(a, hole), -sits(b, hole)});
        }
    }
    return clauses;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VORN_ADDRESS_SANITIZER
#define VORN_ADDRESS_SANITIZER 0
#endif

TEST(InstanceMemory, TheEstimateBoundsTheRealPeak) {
    if (VORN_TARGET_EMULATED) {
        GTEST_SKIP() << "under an emulator the resident sizes include the emulator's own tables, which grow with "
                        "the memory and the code the program uses";
    }
    if (VORN_ADDRESS_SANITIZER) {
        GTEST_SKIP() << "in a sanitizer build the resident sizes include the sanitizer's shadow memory and quarantine";
    }
    Instance small = write_instance("pigeonhole", 132, pigeonhole());
    std::uint64_t baseline = peak_of_run(small.path, "0.3");
    std::remove(small.path.c_str());
    ASSERT_GT(baseline, 0u) << "no process to measure";
    const struct {
        const char *name;
        std::uint64_t variables;
        std::vector<std::vector<int>> clauses;
    } cases[] = {
        // Each clause costs most where it holds one literal.
        {"1,000,000 copies of one unit clause", 1, std::vector<std::vector<int>>(1000000, {1})},
        {"1,000,000 binary clauses over 1000 variables", 1000, random_clauses(1000, 1000000, 2)},
        // Literals cost most in long clauses.
        {"400 clauses of 5000 literals", 10000, random_clauses(10000, 400, 5000)},
        // Random 3-SAT below the threshold, which the module solves at once.
        {"3-SAT, 150,000 variables, 300,000 clauses", 150000, random_clauses(150000, 300000, 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Instance instance = write_instance(c.name, c.variables, c.clauses);
        std::uint64_t peak = peak_of_run(instance.path);
        std::remove(instance.path.c_str());
        std::uint64_t estimate = host::estimated_instance_bytes(instance.shape);
        std::uint64_t used = peak > baseline ? peak - baseline : 0;
        std::printf("%-48s estimate %7.1f MB, peak %7.1f MB (%.0f %%)\n", c.name, estimate / 1e6, used / 1e6,
                    100.0 * static_cast<double>(used) / static_cast<double>(estimate));
        EXPECT_LE(used, estimate);
    }
}

}  // namespace
}  // namespace vorn::testing
