#include "pool/parallel_each.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

const int owner = 0;

// Threads that ran items, and a wait for an item to run on another thread than the caller's.
class Runners {
 public:
  void ran_on(std::thread::id id) {
    std::lock_guard lock(mutex);
    ids.insert(id);
    changed.notify_all();
  }
  // false when no other thread ran an item within the time (the test then fails, not hangs).
  bool wait_for_another(std::thread::id self) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return ids.size() > 1 || (ids.size() == 1 && *ids.begin() != self);
    });
  }
  std::set<std::thread::id> seen() {
    std::lock_guard lock(mutex);
    return ids;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::thread::id> ids;
};

TEST(ParallelEach, OnAPoolWorkerEveryItemRunsOnThatWorker) {
  EncodePool pool(2);
  Runners runners;
  std::vector<int> calls(64, 0);
  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread::id worker;
  pool.submit(&owner, 0, EncodePool::Urgency::Attributes, [&] {
    worker = std::this_thread::get_id();
    parallel_each(pool, calls.size(), [&](size_t i) {
      ++calls[i];
      runners.ran_on(std::this_thread::get_id());
    });
    std::lock_guard lock(done_mutex);
    done = true;
    done_changed.notify_all();
  });
  std::unique_lock lock(done_mutex);
  done_changed.wait(lock, [&] { return done; });
  EXPECT_EQ(runners.seen(), (std::set<std::thread::id>{worker}));
  EXPECT_EQ(calls, std::vector<int>(64, 1));
}

TEST(ParallelEach, AReadersItemsAreTakenUpWhileAttributeWorkHoldsItsWorkers) {
  EncodePool pool(2);
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool entered = false;
  bool open = false;
  // Holds the only worker that attribute work may have.
  pool.submit(&owner, 0, EncodePool::Urgency::Attributes, [&] {
    std::unique_lock lock(gate_mutex);
    entered = true;
    gate_changed.notify_all();
    gate_changed.wait(lock, [&] { return open; });
  });
  {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [&] { return entered; });
  }
  Runners runners;
  const std::thread::id self = std::this_thread::get_id();
  parallel_each(pool, 8, [&](size_t i) {
    runners.ran_on(std::this_thread::get_id());
    // The caller stays in the first item until a worker has taken one.
    if (i == 0 && std::this_thread::get_id() == self) runners.wait_for_another(self);
  });
  {
    std::lock_guard lock(gate_mutex);
    open = true;
    gate_changed.notify_all();
  }
  const std::set<std::thread::id> seen = runners.seen();
  EXPECT_TRUE(seen.size() > 1 || seen.count(self) == 0);
}

}  // namespace
