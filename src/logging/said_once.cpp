/*
 * Remembers each key already seen in one set, under one lock for all threads; the set is emptied
 * whole once it holds 4096 keys.
 */
#include "logging/said_once.h"

#include <mutex>
#include <unordered_set>

namespace Logging {

bool first_time(const std::string& key) {
  constexpr size_t kMostRemembered = 4096;
  static std::mutex mutex;
  static std::unordered_set<std::string> said;
  std::lock_guard lock(mutex);
  if (said.size() >= kMostRemembered) said.clear();
  return said.insert(key).second;
}

}  // namespace Logging
