#pragma once

#include <cstdint>
#include <optional>

#include "cache/source_identity.h"

// Sample counts that had to be measured by walking a stream (its header states none, or only
// a guess), by the identity of the file they were counted in: a file is walked once while it
// is unchanged, whether it is measured for a listing, opened, or read in segments. Kept in
// memory (bounded) and, with a cache directory, in its index. Safe from any thread.
std::optional<uint64_t> find_counted_length(const SourceIdentity& identity);
void remember_counted_length(const SourceIdentity& identity, uint64_t samples);
