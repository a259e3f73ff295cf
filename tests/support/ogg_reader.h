#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An Ogg file as libogg reads it, for tests of Ogg outputs: its pages (every CRC checked) and
// its packets.
struct OggPage {
  uint32_t sequence = 0;
  int64_t granule = 0;
  bool first = false, last = false, continued = false;
  size_t bytes = 0;
};

struct OggFile {
  std::vector<OggPage> pages;
  std::vector<std::vector<uint8_t>> packets;
  bool clean = false;  // no byte skipped, nothing left over
};

OggFile read_ogg(const std::vector<uint8_t>& file);
