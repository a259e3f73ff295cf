/*
 * Tracks a depth-first walk over mirrored directories and queues listings of the next few on the
 * pool. A reader's listing (listed) moves the walker and refills the window, while a listing made
 * ahead (listed_ahead) only adds subdirectory names, which can lengthen it. All state sits under
 * one mutex: subdirectory names in an LRU bounded by name count, a FIFO-bounded set of directories
 * already listed or queued, and the queued jobs that a reader's listing or clear can call off.
 */
#include "readahead/directories_ahead.h"

#include <utility>

namespace {

// "/" and "" for the root, which has no parent.
std::string parent_of(const std::string& directory, std::string& name) {
  // Example: "/a/b" gives name "b" and "/a"; "/a" gives "a" and "/"; "/" or a path without a slash
  // gives "" and leaves name unchanged.
  const size_t slash = directory.rfind('/');
  if (slash == std::string::npos || directory.size() <= 1) return {};
  name = directory.substr(slash + 1);
  return slash == 0 ? "/" : directory.substr(0, slash);
}

std::string child_of(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

}  // namespace

DirectoriesAhead::DirectoriesAhead(std::function<EncodePool&()> pool, ListAhead list)
    : pool(std::move(pool)), list(std::move(list)) {}

void DirectoriesAhead::listed(const std::string& directory,
                              std::vector<std::string> subdirectories) {
  std::lock_guard lock(mutex);
  // Listed by a reader now: listing it ahead later would be one listing too many.
  mark_listed_locked(directory);
  // Erasing it makes a job already queued for this directory return without listing.
  queued.erase(directory);
  keep_children_locked(directory, std::move(subdirectories));
  touch_ancestors_locked(directory);
  walker = directory;
  fill_window_locked();
}

void DirectoriesAhead::listed_ahead(const std::string& directory,
                                    std::vector<std::string> subdirectories) {
  std::lock_guard lock(mutex);
  keep_children_locked(directory, std::move(subdirectories));
  // Before any reader has listed there is no walker to count a window from.
  if (!walker.empty()) fill_window_locked();
}

void DirectoriesAhead::keep_children_locked(const std::string& directory,
                                            std::vector<std::string> names) {
  if (const auto old = children.find(directory); old != children.end()) {
    // Each directory counts its names plus one, so three names count four, and a replaced entry
    // gives back exactly what it added.
    children_names -= old->second.names.size() + 1;
    children_age.erase(old->second.age);
    children.erase(old);
  }
  Children held;
  for (size_t i = 0; i < names.size(); ++i) held.position.emplace(names[i], i);
  held.names = std::move(names);
  held.age = children_age.insert(children_age.end(), directory);
  // A directory without subdirectories is held too, as one name: the walk passes it by.
  children_names += held.names.size() + 1;
  children.emplace(directory, std::move(held));
  // The entry just added is never evicted, even when it alone exceeds kMaxHeld.
  while (children_names > kMaxHeld && children_age.size() > 1) {
    const auto oldest = children.find(children_age.front());
    children_names -= oldest->second.names.size() + 1;
    children.erase(oldest);
    children_age.pop_front();
  }
}

void DirectoriesAhead::touch_ancestors_locked(const std::string& directory) {
  std::string name;
  for (std::string at = parent_of(directory, name); !at.empty(); at = parent_of(at, name)) {
    const auto it = children.find(at);
    // An ancestor not held also stops the climb in next_in_walk_locked, so nothing above it needs
    // keeping.
    if (it == children.end()) return;
    children_age.splice(children_age.end(), children_age, it->second.age);
  }
}

bool DirectoriesAhead::next_in_walk_locked(const std::string& at, std::string& next) const {
  // One not listed yet is passed by as if it held no subdirectory: once its listing shows
  // some, the window takes them in.
  const auto own = children.find(at);
  if (own != children.end() && !own->second.names.empty()) {
    next = child_of(at, own->second.names.front());
    return true;
  }
  // Example: with "/" holding a and b and "/a" holding none, from "/a" the climb finds a at
  // position 0 of "/" and returns "/b".
  for (std::string here = at;;) {
    std::string name;
    const std::string parent = parent_of(here, name);
    if (parent.empty()) return false;  // the walk is over
    const auto siblings = children.find(parent);
    if (siblings == children.end()) return false;
    const auto position = siblings->second.position.find(name);
    if (position == siblings->second.position.end()) return false;
    const std::vector<std::string>& names = siblings->second.names;
    if (position->second + 1 < names.size()) {
      next = child_of(parent, names[position->second + 1]);
      return true;
    }
    here = parent;
  }
}

void DirectoriesAhead::fill_window_locked() {
  std::string at = walker;
  for (size_t step = 0; step < kAhead; ++step) {
    std::string next;
    if (!next_in_walk_locked(at, next)) return;
    // A directory already marked is not queued again, yet the walk still steps past it, so it
    // counts toward the kAhead steps.
    queue_locked(next);
    at = std::move(next);
  }
}

bool DirectoriesAhead::mark_listed_locked(const std::string& directory) {
  if (!marked.insert(directory).second) return false;
  marked_age.push_back(directory);
  // Evicts the oldest marked, not the least used; an evicted directory can be queued again.
  if (marked_age.size() > kMaxHeld) {
    marked.erase(marked_age.front());
    marked_age.pop_front();
  }
  return true;
}

void DirectoriesAhead::queue_locked(const std::string& directory) {
  if (!mark_listed_locked(directory)) return;
  const uint64_t queued_in = generation;
  queued.insert(directory);
  // The pool's own lock never calls out, so taking it under ours cannot turn around.
  pool().submit(this, next_job++, EncodePool::Urgency::Attributes, [this, directory, queued_in] {
    {
      std::lock_guard lock(mutex);
      if (generation != queued_in || queued.erase(directory) == 0) return;
    }
    // Called outside the mutex: list_ahead ends in listed_ahead, which takes it again.
    list(directory);
  });
}

void DirectoriesAhead::clear() {
  std::lock_guard lock(mutex);
  ++generation;
  children.clear();
  children_age.clear();
  children_names = 0;
  walker.clear();
  marked.clear();
  marked_age.clear();
  queued.clear();
}
