/*
 * Builds the ordered list of instance files for a campaign and a digest that identifies it. Listed
 * files are checked and come first, in their given order; files found under the folder follow,
 * sorted. The first problem ends the work with a message in the list's error, so callers must test
 * that before using the paths.
 */
#include "campaign/file_list.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "campaign/sha256.hpp"

namespace vorn::campaign {

namespace fs = std::filesystem;

namespace {

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
// For a.cnf.gz and .cnf.gz the comparison starts at 8 - 7 = 1.
bool ends_with(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string check_readable_file(const std::string &path) {
    std::error_code error;
    if (!fs::exists(path, error)) return "cnf: " + path + ": no such file";
    if (!fs::is_regular_file(path, error)) return "cnf: " + path + ": not a regular file";
    if (access(path.c_str(), R_OK) != 0) return "cnf: " + path + ": " + std::strerror(errno);
    return {};
}

// A failed step ends the loop through error, and the check after it reports the failure instead of
// passing off a partial list as complete.
std::string search_folder(const std::string &dir, std::vector<std::string> &found) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) return "cnf_dir: " + dir + ": not a folder";
    fs::recursive_directory_iterator walk(dir, fs::directory_options::follow_directory_symlink, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (walk->is_regular_file(error) && is_dimacs_name(walk->path().filename().string())) {
            found.push_back(walk->path().lexically_normal().string());
        }
    }
    if (error) return "cnf_dir: cannot search " + dir + ": " + error.message();
    return {};
}

}  // namespace

// The DIMACS reader tells gzip and xz by their magic bytes; the names only choose the files.
bool is_dimacs_name(const std::string &name) {
    return ends_with(name, ".cnf") || ends_with(name, ".cnf.gz") || ends_with(name, ".cnf.xz");
}

FileList list_instance_files(const FileSet &files) {
    FileList list;
    for (const auto &path : files.cnf) {
        list.error = check_readable_file(path);
        if (!list.error.empty()) return list;
        list.paths.push_back(path);
    }
    if (files.cnf_dir) {
        std::vector<std::string> found;
        list.error = search_folder(*files.cnf_dir, found);
        if (!list.error.empty()) return list;
        if (found.empty()) {
            list.error = "cnf_dir: " + *files.cnf_dir + " holds no DIMACS file (*.cnf, *.cnf.gz, *.cnf.xz)";
            return list;
        }
        // Directory order is unspecified, and file_list_digest depends on the order of the paths.
        std::sort(found.begin(), found.end());
        list.paths.insert(list.paths.end(), found.begin(), found.end());
    }
    return list;
}

// The newline marks where each path ends: without it, the lists a, bc and ab, c would both hash as
// abc. Only the paths enter the digest, not the files' contents.
std::string file_list_digest(const std::vector<std::string> &paths) {
    Sha256 hash;
    for (const auto &path : paths) {
        hash.add(path);
        hash.add("\n");
    }
    return to_hex(hash.finish());
}

}  // namespace vorn::campaign
