#pragma once

#include <string>

#include "fs/reader.h"

// Reads bytes made in memory, such as a rewritten playlist.
class MemoryReader : public Reader {
 public:
  explicit MemoryReader(std::string bytes) : bytes(std::move(bytes)) {}

  int64_t read(char* destination, int64_t offset, uint64_t size) override;

 private:
  const std::string bytes;
};
