#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pool/encode_pool.h"

// The directories a walker lists next, listed ahead of it on the encode pool. A walk goes
// depth first: into a directory's first subdirectory, and from a directory without any to
// the next sibling of it or of its nearest ancestor that has one. The window is the next
// kAhead directories in that order from where the walker last listed, whatever the depth:
// what a listing (by the walker or ahead of it) finds below a directory shows where the walk
// goes next, so each listing made ahead refills the window; one not listed yet is taken to
// hold no subdirectory until its listing shows otherwise.
// Listing ahead looks up sheets and measures sizes while the walker still stats the files
// of the directory it is in. Only a reader's listing moves the walker, so nothing runs down
// a tree nobody walks.
class DirectoriesAhead {
 public:
  // Directories listed ahead of the walker. A few keep the pool busy across the folders
  // between two albums (an artist's, a genre's) without reading far past where a walk that
  // stops has got to.
  static constexpr size_t kAhead = 4;
  // Subdirectory names held for listed directories, and directories marked as listed: a
  // few MB at most each. Those least recently walked through go first.
  static constexpr size_t kMaxHeld = 16384;

  // Lists a directory (a mirrored path) as a reader would, without a reader.
  using ListAhead = std::function<void(const std::string& directory)>;
  // The pool is asked for each time: the process's pool is made after FUSE forks. The pool
  // must have run or dropped this object's jobs before it goes.
  DirectoriesAhead(std::function<EncodePool&()> pool, ListAhead list);
  DirectoriesAhead(const DirectoriesAhead&) = delete;
  DirectoriesAhead& operator=(const DirectoriesAhead&) = delete;

  // A reader listed directory (a mirrored path, "/" for the root), which holds these
  // subdirectories, in listing order: the walker is there now.
  void listed(const std::string& directory, std::vector<std::string> subdirectories);
  // A listing made ahead found these subdirectories in directory.
  void listed_ahead(const std::string& directory, std::vector<std::string> subdirectories);

  // Forgets everything; jobs still queued find nothing to do.
  void clear();

 private:
  struct Children {
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> position;
    std::list<std::string>::iterator age;  // in children_age
  };

  // All with mutex held.
  void keep_children_locked(const std::string& directory, std::vector<std::string> names);
  // Keeps the walker's ancestors, which the window climbs through, from going first.
  void touch_ancestors_locked(const std::string& directory);
  // The directory a walk lists after at; false at the walk's end, or where that is not known.
  bool next_in_walk_locked(const std::string& at, std::string& next) const;
  // Queues what the window holds and is not listed yet.
  void fill_window_locked();
  // Marks directory as listed; true when it was not yet.
  bool mark_listed_locked(const std::string& directory);
  void queue_locked(const std::string& directory);

  const std::function<EncodePool&()> pool;
  const ListAhead list;
  std::mutex mutex;
  std::unordered_map<std::string, Children> children;  // by listed directory
  std::list<std::string> children_age;                 // its keys, least recently used first
  size_t children_names = 0;
  std::string walker;                      // where a reader listed last; empty before
  std::unordered_set<std::string> marked;  // listed by a reader or ahead (queued counts)
  std::deque<std::string> marked_age;      // its names, oldest first
  std::unordered_set<std::string> queued;  // jobs not started yet: a reader may call them off
  uint64_t next_job = 0;
  uint64_t generation = 0;  // moved on by clear, so that queued jobs do nothing
};
