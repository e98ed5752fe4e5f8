// The one-line messages a worker process sends back for each job: the
// finished row, or the reason the host could not run the job.
#pragma once

#include <string>

#include "store/records.hpp"

namespace vorn::executor {

std::string encode_result(const store::ResultRow &row);
std::string encode_host_failure(const std::string &reason);

// False when the message reports a host failure; then `reason` holds it.
bool decode_message(const std::string &line, store::ResultRow &row, std::string &reason);

}  // namespace vorn::executor
