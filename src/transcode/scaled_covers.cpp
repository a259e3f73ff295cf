/*
 * Scales each distinct cover picture at each size asked for only once, looking first in a bounded
 * in-memory list, then among the disk cache's stored outputs, and only then calling scale_picture.
 * scaled_cover keys a picture by the checksum and length of its bytes and the target size.
 * Memory::find_or_claim either returns the kept result or makes the caller the one thread that
 * builds it. That caller must then call done, with null on failure too, which records the result
 * and wakes every waiter. make tries the disk before scaling and stores what it scales.
 */
#include "transcode/scaled_covers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "cache/checksum.h"
#include "cache/disk_cache.h"
#include "logging/logger.h"
#include "transcode/picture_scaler.h"

namespace {

// About 600 covers of 500 pixels.
constexpr size_t kMostBytesInMemory = size_t{32} << 20;
// What a picture that cannot be decoded counts for, so that those too are bounded.
constexpr size_t kFailureBytes = 64;

std::atomic<uint64_t> scaled_count{0};

struct Key {
  uint64_t checksum;
  size_t size;
  int longest;
  auto operator<=>(const Key&) const = default;
};

using Jpeg = std::shared_ptr<const std::vector<uint8_t>>;

// A failure is kept as null and still costs kFailureBytes, so an undecodable picture is remembered
// rather than scaled again, and it counts against the bound.
size_t cost(const Jpeg& jpeg) {
  return jpeg ? jpeg->size() + kFailureBytes : kFailureBytes;
}

// The scaled pictures in memory, least recently used dropped first, and the keys being made.
class Memory {
 public:
  // The kept result, or, when none is kept and no one makes it, the right to make it: then
  // done() must follow.
  bool find_or_claim(const Key& key, Jpeg& jpeg) {
    std::unique_lock lock(mutex);
    // This loops because a woken waiter may find its key already evicted by another done, or may
    // wake spuriously; it then claims the key and makes it itself.
    for (;;) {
      if (auto it = index.find(key); it != index.end()) {
        order.splice(order.begin(), order, it->second);
        jpeg = it->second->second;
        return true;
      }
      // The insert succeeds only when no thread is making this key. done notifies for any key, so
      // each wake rechecks from the top.
      if (making.insert(key).second) return false;
      made.wait(lock);
    }
  }

  void done(const Key& key, const Jpeg& jpeg) {
    {
      std::lock_guard lock(mutex);
      making.erase(key);
      order.emplace_front(key, jpeg);
      index[key] = order.begin();
      bytes += cost(jpeg);
      // The size check keeps the newest entry even when it alone is over the bound: a 40 MiB
      // result makes bytes exceed 32 MiB, but with one entry left the loop stops and the result
      // stays findable.
      while (bytes > kMostBytesInMemory && order.size() > 1) {
        bytes -= cost(order.back().second);
        index.erase(order.back().first);
        order.pop_back();
      }
    }
    // Notified after the lock is released; all waiters are woken since they may wait for different
    // keys.
    made.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable made;
  std::list<std::pair<Key, Jpeg>> order;  // most recently used first
  std::map<Key, std::list<std::pair<Key, Jpeg>>::iterator> index;
  std::set<Key> making;
  size_t bytes = 0;
};

Memory& memory() {
  static Memory instance;
  return instance;
}

// The cache directory keeps them as outputs of a made-up source named by the key; the
// libraries that make the bytes are part of the fingerprint.
std::string stored_name(const Key& key) {
  // "cover:", 16 hex digits, a colon and at most 20 size digits come to 43 characters, within the
  // 64.
  char name[64];
  std::snprintf(name, sizeof name, "cover:%016llx:%zu",
                static_cast<unsigned long long>(key.checksum), key.size);
  return name;
}

// The name holds no size, so the size asked for and the libavcodec and libswscale versions go into
// the fingerprint handed to the store instead.
std::string stored_fingerprint(const Key& key) {
  return "scaled cover r1;n=" + std::to_string(key.longest) +
         ";lavc=" + std::to_string(avcodec_version()) + ";sws=" + std::to_string(swscale_version());
}

Jpeg from_disk(const Key& key) {
  DiskCache* disk = disk_cache();
  if (!disk) return nullptr;
  uint64_t size = 0;
  UniqueFd fd =
      disk->outputs->open_output(stored_name(key), SourceIdentity{}, stored_fingerprint(key), size);
  if (!fd) return nullptr;
  auto bytes = std::make_shared<std::vector<uint8_t>>(size);
  // Reads at explicit offsets until size bytes arrive, retrying EINTR; a zero read or another
  // error gives null, so the picture is scaled afresh.
  for (uint64_t done = 0; done < size;) {
    const ssize_t got =
        pread(fd.get(), bytes->data() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return nullptr;
    done += static_cast<uint64_t>(got);
  }
  return bytes;
}

void to_disk(const Key& key, const std::vector<uint8_t>& jpeg) {
  DiskCache* disk = disk_cache();
  if (!disk) return;
  disk->outputs->store(stored_name(key), SourceIdentity{}, stored_fingerprint(key), jpeg.size(),
                       [&](uint8_t* dst, uint64_t offset, size_t n) {
                         std::memcpy(dst, jpeg.data() + offset, n);
                         return true;
                       });
}

Jpeg make(const Key& key, const uint8_t* data, size_t size, const std::string& source_path) {
  if (Jpeg kept = from_disk(key)) return kept;
  auto jpeg = std::make_shared<std::vector<uint8_t>>();
  std::string failure;
  // Counted before scale_picture, so pictures that fail to scale are counted too.
  ++scaled_count;
  if (!scale_picture(data, size, key.longest, *jpeg, failure)) {
    Logging::Logger(Logging::ERROR)
        << "A cover picture of " << source_path << " (" << size
        << " bytes) cannot be scaled: " << failure << "; it is left out.";
    // Nothing goes to disk for a failure, so the picture is tried again once its memory entry is
    // evicted, or in a later process.
    return nullptr;
  }
  to_disk(key, *jpeg);
  return jpeg;
}

}  // namespace

std::shared_ptr<const std::vector<uint8_t>> scaled_cover(const uint8_t* data, size_t size,
                                                         int longest,
                                                         const std::string& source_path) {
  Checksum checksum;
  checksum.update(data, size);
  const Key key{checksum.value(), size, longest};
  Jpeg jpeg;
  // A false return means this thread holds the claim, and done must follow whatever make returns,
  // or the other threads wanting this key wait forever.
  if (memory().find_or_claim(key, jpeg)) return jpeg;
  jpeg = make(key, data, size, source_path);
  memory().done(key, jpeg);
  return jpeg;
}

uint64_t pictures_scaled() {
  return scaled_count.load();
}
