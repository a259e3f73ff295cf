#pragma once

#include <cstdint>
#include <vector>

// Ogg and Opus headers store their numbers little-endian.

// The low `bytes` bytes of value at `at`.
inline void store_le(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The low `bytes` bytes of value at the end of out.
inline void append_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
