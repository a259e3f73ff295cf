#include "pool/parallel_each.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Shared with the helper jobs, which may run after the caller has returned: by then no
// item is left for them, and they touch nothing else.
struct Items {
  const std::function<void(size_t)>* each;
  size_t count;
  std::mutex mutex;
  std::condition_variable done;
  size_t next = 0;      // first item not taken
  size_t finished = 0;  // items whose call returned
};

void take_items(Items& items) {
  for (;;) {
    size_t item;
    {
      std::lock_guard lock(items.mutex);
      if (items.next == items.count) return;
      item = items.next++;
    }
    (*items.each)(item);
    std::lock_guard lock(items.mutex);
    if (++items.finished == items.count) items.done.notify_all();
  }
}

}  // namespace

void parallel_each(EncodePool& pool, size_t count, const std::function<void(size_t)>& each) {
  if (count == 0) return;
  // Work ahead of a reader already keeps the other workers busy with other directories.
  if (pool.runs_this_thread()) {
    for (size_t i = 0; i < count; ++i) each(i);
    return;
  }
  auto items = std::make_shared<Items>();
  items->each = &each;
  items->count = count;
  const size_t helpers = std::min<size_t>(pool.threads(), count - 1);
  for (size_t i = 0; i < helpers; ++i) {
    // The caller is a reader, waiting for the items.
    if (!pool.submit(items.get(), i, EncodePool::Urgency::Waiting,
                     [items] { take_items(*items); })) {
      break;
    }
  }
  take_items(*items);
  std::unique_lock lock(items->mutex);
  items->done.wait(lock, [&] { return items->finished == items->count; });
}
