#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "handles/unique_fd.h"

// Asks the kernel to read the start of a source (its tags and a cover of a few hundred KB)
// without waiting for it: a disk, or a NAS, answers many queued reads at once far sooner
// than the same reads one by one.
void prefetch_head(const std::string& path);

// Files of one directory whose heads were asked for together and that stay open until they
// are read: each is opened once, by its name in the directory rather than by its whole path.
// take may be called from several threads at once.
class PrefetchedHeads {
 public:
  explicit PrefetchedHeads(const std::string& directory);

  void prefetch(const std::string& name);
  // The open file of name, handed over; none where it was not prefetched or could not be
  // opened.
  UniqueFd take(const std::string& name);
  void close_all() {
    std::lock_guard lock(mutex);
    files.clear();
  }

 private:
  UniqueFd directory;
  std::mutex mutex;
  std::unordered_map<std::string, UniqueFd> files;
};
