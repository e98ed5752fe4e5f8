// Starting a program of this build from a test. A cross build runs its test
// executables under an emulator (VORN_TARGET_EMULATOR: the command's words
// separated by spaces, empty in a native build); the programs of the build
// tree that a test starts are the target's too and go through it as well,
// while the build machine's own programs (minisat) start directly.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vorn {

inline std::vector<std::string> target_emulator() {
    std::vector<std::string> words;
    std::istringstream command(VORN_TARGET_EMULATOR);
    for (std::string word; command >> word;) words.push_back(word);
    return words;
}

// The argument vector that starts `program` with `args`; its first word is the file to execute.
inline std::vector<std::string> target_command_line(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> words;
    if (program.rfind(VORN_BINARY_DIR "/", 0) == 0) words = target_emulator();
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// The words that start `program`, for a shell command line (none of them needs quoting).
inline std::string target_shell_words(const std::string &program) {
    std::string line;
    for (const std::string &word : target_command_line(program, {})) line += (line.empty() ? "" : " ") + word;
    return line;
}

}  // namespace vorn
