#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "handles/directory_entries.h"

// The entries of the source directory behind path (a mirrored path) as the mirror shows them
// (shown), with the source entries behind them (listed), as a reader's listing would give
// them; directory_record, the directory's lstat taken before its entries were read. 0 or
// -errno.
int list_shown_entries(const std::string& path, std::vector<ShownEntry>& shown,
                       std::vector<ListedEntry>& listed, struct stat& directory_record);
