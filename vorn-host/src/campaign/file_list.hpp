// The instance files of a campaign: the --cnf files in the order given, then
// every DIMACS file (*.cnf, *.cnf.gz, *.cnf.xz) under --cnf-dir, recursively,
// in byte order of the path.
#pragma once

#include <string>
#include <vector>

#include "campaign/campaign.hpp"

namespace vorn::campaign {

// The names a DIMACS file may end in inside a searched folder.
bool is_dimacs_name(const std::string &name);

struct FileList {
    std::vector<std::string> paths;
    std::string error;  // names the file or folder that could not be used; empty on success
};

// Checks that each listed file is a readable regular file and that the
// folder can be searched and holds at least one DIMACS file.
FileList list_instance_files(const FileSet &files);

// SHA-256 of the paths, one per line: what a resumed file campaign must match.
std::string file_list_digest(const std::vector<std::string> &paths);

}  // namespace vorn::campaign
