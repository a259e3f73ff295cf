#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "fs/reader.h"

// The readers of the files the kernel holds open, each owned here from open to release. An
// unmount does not wait for the releases of files closed just before it (the kernel drops
// what the daemon has not read yet), nor of files still open under a lazy unmount: what is
// left is freed when the mount ends, so that a shared encoding still ends and stores its
// output.
class OpenReaders {
 public:
  // The handle for the kernel to pass back: the reader's address, used as it is by reads.
  uint64_t add(std::unique_ptr<Reader> reader);
  void remove(uint64_t handle);
  // Frees every reader still held.
  void clear();

 private:
  std::mutex mutex;
  std::unordered_map<uint64_t, std::unique_ptr<Reader>> readers;
};

// The process's.
OpenReaders& open_readers();
