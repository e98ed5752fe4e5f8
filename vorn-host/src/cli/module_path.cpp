// The default module, found from the executable's own place so that the
// build tree can move.
#include "cli/module_path.hpp"

#include <climits>
#include <filesystem>

#include <unistd.h>

namespace vorn::cli {

std::string default_module_path() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string executable = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "bin/vorn";
    std::filesystem::path build = std::filesystem::path(executable).parent_path().parent_path();
    return (build / "modules" / "dpll_backtracking.so").string();
}

}  // namespace vorn::cli
