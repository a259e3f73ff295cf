/*
 * Serves reads from bytes held in memory like a file: a negative offset fails with EINVAL, and an
 * offset at or past the end reads nothing.
 */
#include "fs/memory_reader.h"

#include <cerrno>
#include <cstring>

int64_t MemoryReader::read(char* destination, int64_t offset, uint64_t size) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (static_cast<uint64_t>(offset) >= bytes.size()) return 0;
  const uint64_t count = std::min<uint64_t>(size, bytes.size() - offset);
  std::memcpy(destination, bytes.data() + offset, count);
  return static_cast<int64_t>(count);
}
