#pragma once

#include <string>

namespace Logging {

// Whether key is new: for a message said once per file, however often and from however many
// threads the file is met. Remembers a bounded number of keys; past the bound it starts afresh.
bool first_time(const std::string& key);

}  // namespace Logging
