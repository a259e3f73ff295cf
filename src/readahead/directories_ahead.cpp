#include "readahead/directories_ahead.h"

#include <utility>

namespace {

// "/" and "" for the root, which has no parent.
std::string parent_of(const std::string& directory, std::string& name) {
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
  queued.erase(directory);
  if (!subdirectories.empty()) keep_children_locked(directory, std::move(subdirectories));

  if (const auto own = children.find(directory); own != children.end()) {
    for (size_t i = 0; i < own->second.names.size() && i < kAhead; ++i)
      queue_locked(child_of(directory, own->second.names[i]));
  }
  std::string name;
  const std::string parent = parent_of(directory, name);
  const auto siblings = children.find(parent);
  if (siblings == children.end()) return;
  const auto at = siblings->second.position.find(name);
  if (at == siblings->second.position.end()) return;
  const std::vector<std::string>& names = siblings->second.names;
  for (size_t i = at->second + 1; i < names.size() && i <= at->second + kAhead; ++i)
    queue_locked(child_of(parent, names[i]));
}

void DirectoriesAhead::keep_children_locked(const std::string& directory,
                                            std::vector<std::string> names) {
  if (const auto old = children.find(directory); old != children.end()) {
    children_names -= old->second.names.size();
    children.erase(old);
  } else {
    children_age.push_back(directory);
  }
  Children held;
  for (size_t i = 0; i < names.size(); ++i) held.position.emplace(names[i], i);
  held.names = std::move(names);
  children_names += held.names.size();
  children.emplace(directory, std::move(held));
  while (children_names > kMaxHeld && children_age.size() > 1) {
    const auto oldest = children.find(children_age.front());
    children_names -= oldest->second.names.size();
    children.erase(oldest);
    children_age.pop_front();
  }
}

bool DirectoriesAhead::mark_listed_locked(const std::string& directory) {
  if (!marked.insert(directory).second) return false;
  marked_age.push_back(directory);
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
    list(directory);
  });
}

void DirectoriesAhead::clear() {
  std::lock_guard lock(mutex);
  ++generation;
  children.clear();
  children_age.clear();
  children_names = 0;
  marked.clear();
  marked_age.clear();
  queued.clear();
}
