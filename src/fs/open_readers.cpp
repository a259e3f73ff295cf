/*
 * Owns each open file's reader in a map under one mutex, keyed by the reader's own address, and
 * frees removed readers only after the lock is let go.
 */
#include "fs/open_readers.h"

#include <utility>

uint64_t OpenReaders::add(std::unique_ptr<Reader> reader) {
  // Taken before the move; the map then keeps the object alive, so the address stays valid as a
  // handle until remove or clear.
  const auto handle = reinterpret_cast<uint64_t>(reader.get());
  std::lock_guard lock(mutex);
  readers.emplace(handle, std::move(reader));
  return handle;
}

void OpenReaders::remove(uint64_t handle) {
  std::unique_ptr<Reader> gone;  // freed once the lock is let go: it may wait for encoders
  std::lock_guard lock(mutex);
  const auto it = readers.find(handle);
  if (it == readers.end()) return;
  gone = std::move(it->second);
  readers.erase(it);
}

void OpenReaders::clear() {
  // Declared before the lock, so the swapped-out readers are destroyed after it is released.
  std::unordered_map<uint64_t, std::unique_ptr<Reader>> gone;
  std::lock_guard lock(mutex);
  gone.swap(readers);
}

OpenReaders& open_readers() {
  static OpenReaders readers;
  return readers;
}
