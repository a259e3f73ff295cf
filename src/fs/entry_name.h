#pragma once

#include <cstddef>
#include <string>

// The longest name a directory entry can have, in bytes.
constexpr size_t kMaxEntryName = 255;

// stem followed by suffix, the stem cut at a UTF-8 character boundary where the whole would be
// longer than an entry's name can be: a longer name would be listed cut short by the kernel,
// under a name that opens nothing. Every name the mirror makes up goes through here.
std::string fit_entry_name(const std::string& stem, const std::string& suffix);
