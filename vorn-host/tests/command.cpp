// Test-side process running through posix_spawn, outputs collected in files.
#include "command.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "target_program.hpp"

// Starts a program as a child process, waits for it and hands back its exit status with everything
// it wrote. The child's outputs go to temporary files, which are read after it has ended and then
// removed, so a large output cannot block it as a full pipe would. The child inherits this
// process's environment through environ.
extern char **environ;

namespace vorn::testing {

namespace {

std::string slurp(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

}  // namespace

CommandResult run_command(const std::string &program, const std::vector<std::string> &args, const std::string &input) {
    // The counter separates calls within one process and the pid separates test processes that
    // share the directory.
    static int counter = 0;
    std::string base = ::testing::TempDir() + "command_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    std::string out_path = base + ".out", err_path = base + ".err";
    std::vector<std::string> words = target_command_line(program, args);
    std::vector<char *> argv;
    // argv borrows the characters of words, which must therefore stay alive and unchanged until
    // the spawn.
    for (const auto &word : words) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    CommandResult result;
    EXPECT_EQ(spawned, 0) << "cannot start " << program;
    // No child exists here, and waitpid with pid still 0 would wait for another child of this
    // process group.
    if (spawned != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal leaves exit_status at -1.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

std::string write_temp_file(const std::string &name, const std::string &contents) {
    std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes the contents
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

}  // namespace vorn::testing
