#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pool/encode_pool.h"

// The directories a walker lists next, listed ahead of it on the encode pool: a listing
// names its subdirectories, and a walk goes down into the first of them, then on to the
// sibling after the one it is in. Listing ahead looks up their sheets and starts measuring
// their sizes while the walker still stats the files of this one. Only a reader's listing
// moves the window on, so nothing runs down a tree nobody walks.
class DirectoriesAhead {
 public:
  // Directories listed ahead of each reader's listing: its first subdirectories and the
  // siblings after it. Two keep the pool busy between listings without reading far past
  // where a walk that stops has got to.
  static constexpr size_t kAhead = 2;
  // Subdirectory names held for listed directories, and directories marked as listed: a
  // few MB at most each. The oldest go first.
  static constexpr size_t kMaxHeld = 16384;

  // Lists a directory (a mirrored path) as a reader would, without a reader.
  using ListAhead = std::function<void(const std::string& directory)>;
  // The pool is asked for each time: the process's pool is made after FUSE forks. The pool
  // must have run or dropped this object's jobs before it goes.
  DirectoriesAhead(std::function<EncodePool&()> pool, ListAhead list);
  DirectoriesAhead(const DirectoriesAhead&) = delete;
  DirectoriesAhead& operator=(const DirectoriesAhead&) = delete;

  // A reader listed directory (a mirrored path, "/" for the root), which holds these
  // subdirectories, in listing order.
  void listed(const std::string& directory, std::vector<std::string> subdirectories);

  // Forgets everything; jobs still queued find nothing to do.
  void clear();

 private:
  struct Children {
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> position;
  };

  // With mutex held.
  void keep_children_locked(const std::string& directory, std::vector<std::string> names);
  // Marks directory as listed; true when it was not yet.
  bool mark_listed_locked(const std::string& directory);
  void queue_locked(const std::string& directory);

  const std::function<EncodePool&()> pool;
  const ListAhead list;
  std::mutex mutex;
  std::unordered_map<std::string, Children> children;  // by listed directory
  std::deque<std::string> children_age;                // its keys, oldest first
  size_t children_names = 0;
  std::unordered_set<std::string> marked;  // listed by a reader or ahead (queued counts)
  std::deque<std::string> marked_age;      // its names, oldest first
  std::unordered_set<std::string> queued;  // jobs not started yet: a reader may call them off
  uint64_t next_job = 0;
  uint64_t generation = 0;  // moved on by clear, so that queued jobs do nothing
};
