#include "cache/counted_length_memo.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "cache/disk_cache.h"

namespace {

// The index keeps these beside the sizes, under a fingerprint of their own: a count depends on
// the file alone. Raised when the way a stream is counted changes.
constexpr const char* kCountedLength = "counted length r1";
constexpr size_t kMostInMemory = 20000;

// Keyed by the whole identity as text: the same key the index keeps them under, since a
// segment reads its source through a descriptor whose name is not the source's path.
class Memo {
 public:
  std::optional<uint64_t> find(const std::string& key) {
    std::lock_guard lock(mutex);
    const auto it = counts.find(key);
    if (it == counts.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, uint64_t samples) {
    std::lock_guard lock(mutex);
    if (!counts.insert_or_assign(key, samples).second) return;
    order.push_back(key);
    if (order.size() <= kMostInMemory) return;
    counts.erase(order.front());
    order.pop_front();
  }

 private:
  std::mutex mutex;
  std::map<std::string, uint64_t> counts;
  std::deque<std::string> order;  // of insertion: the oldest goes first
};

Memo& memo() {
  static Memo instance;
  return instance;
}

}  // namespace

std::optional<uint64_t> find_counted_length(const SourceIdentity& identity) {
  const std::string key = identity.text();
  if (auto samples = memo().find(key)) return samples;
  DiskCache* disk = disk_cache();
  uint64_t samples = 0;
  if (!disk || !disk->database->find_size(key, identity, kCountedLength, samples)) {
    return std::nullopt;
  }
  memo().put(key, samples);
  return samples;
}

void remember_counted_length(const SourceIdentity& identity, uint64_t samples) {
  const std::string key = identity.text();
  memo().put(key, samples);
  if (DiskCache* disk = disk_cache()) {
    disk->database->store_size(key, identity, kCountedLength, samples);
  }
}
