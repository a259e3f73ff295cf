/*
 * Runs jobs on a fixed set of worker threads that share one mutex, one condition variable and
 * three queues, one per urgency. submit queues a named job or promotes it; a worker takes the
 * front of the most urgent queue it may take from and runs the job with the lock released. The
 * Attributes class is capped by attributes_full_locked, whose limit ReaderWaits raises by one
 * while a reader waits. encode_pool builds one pool per process on its first call, and
 * stop_encode_pool destroys it, joining its workers.
 */
#include "pool/encode_pool.h"

#include <algorithm>
#include <memory>

#include "app/settings.h"
#include "logging/logger.h"

namespace {

// The pool whose worker the calling thread is, if any.
thread_local const EncodePool* current_pool = nullptr;

constexpr size_t kAttributes = static_cast<size_t>(EncodePool::Urgency::Attributes);

}  // namespace

EncodePool::EncodePool(unsigned threads) {
  // Zero threads becomes one, so there is always a worker to run jobs.
  if (threads == 0) threads = 1;
  worker_count = threads;
  // E.g. 4 threads leave 3 attribute slots; a single worker still gets 1 rather than none.
  attributes_slots = threads > 1 ? threads - 1 : 1;
  workers.reserve(threads);
  // Workers start only once every other member is set, since each one takes the lock at once.
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
}

EncodePool::~EncodePool() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    // Queued jobs are dropped unrun; running ones finish, then each worker sees stopping and
    // returns, so every join ends.
    for (auto& queue : queues) queue.clear();
  }
  wake.notify_all();
  for (auto& worker : workers) worker.join();
}

bool EncodePool::submit(const void* owner, uint64_t key, Urgency urgency, Job job) {
  const auto wanted = static_cast<size_t>(urgency);
  {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    const auto same = [&](const Entry& e) { return e.owner == owner && e.key == key; };
    // Looks for the same (owner, key) in every queue, most urgent first; level ends at the first
    // queue that holds it, or at kClasses where none does.
    size_t level = 0;
    std::deque<Entry>::iterator queued;
    while (level < kClasses && (queued = std::find_if(queues[level].begin(), queues[level].end(),
                                                      same)) == queues[level].end()) {
      ++level;
    }
    if (level == kClasses) {
      queues[wanted].push_back(Entry{owner, key, std::move(job)});
    } else if (wanted < level) {
      queues[wanted].push_back(std::move(*queued));
      queues[level].erase(queued);
    } else {
      return true;
    }
    // A worker woken for attributes that may not run yet would only go back to sleep: the
    // worker that ends the running ones takes them up.
    if (wanted == kAttributes && attributes_full_locked()) return true;
  }
  wake.notify_one();
  return true;
}

void EncodePool::remove_owner(std::deque<Entry>& queue, const void* owner,
                              std::vector<uint64_t>* keys) {
  // stable_partition keeps other owners' entries in order at the front; the owner's entries, moved
  // behind them, are erased after their keys are collected where keys is given.
  auto kept = std::stable_partition(queue.begin(), queue.end(),
                                    [&](const Entry& e) { return e.owner != owner; });
  if (keys) {
    for (auto it = kept; it != queue.end(); ++it) keys->push_back(it->key);
  }
  queue.erase(kept, queue.end());
}

std::vector<uint64_t> EncodePool::drop_ahead(const void* owner) {
  std::vector<uint64_t> keys;
  std::lock_guard lock(mutex);
  remove_owner(queues[static_cast<size_t>(Urgency::Ahead)], owner, &keys);
  return keys;
}

void EncodePool::drop_all(const void* owner) {
  std::lock_guard lock(mutex);
  for (auto& queue : queues) remove_owner(queue, owner, nullptr);
}

unsigned EncodePool::peak_running() {
  std::lock_guard lock(mutex);
  return peak;
}

unsigned EncodePool::peak_attributes_running() {
  std::lock_guard lock(mutex);
  return attributes_peak;
}

bool EncodePool::runs_this_thread() const {
  return current_pool == this;
}

bool EncodePool::attributes_full_locked() const {
  // One extra slot is lent only while a ReaderWaits is alive and the slots leave a worker over;
  // e.g. 4 workers: 3 slots, 4 while a reader waits; 1 worker: 1 slot, no loan.
  const unsigned lent = readers_waiting > 0 && attributes_slots < worker_count ? 1 : 0;
  return attributes_running >= attributes_slots + lent;
}

EncodePool::ReaderWaits::ReaderWaits(EncodePool& pool) : pool(pool) {
  bool wake = false;
  {
    std::lock_guard lock(pool.mutex);
    // Only the first waiting reader wakes a worker, and only where an attribute job is queued and
    // the raised limit now admits it.
    wake = ++pool.readers_waiting == 1 && !pool.queues[kAttributes].empty() &&
           !pool.attributes_full_locked();
  }
  if (wake) pool.wake.notify_one();
}

EncodePool::ReaderWaits::~ReaderWaits() {
  std::lock_guard lock(pool.mutex);
  // Lowering the count wakes no one and stops nothing: an extra attribute job already running goes
  // on to its end.
  --pool.readers_waiting;
}

std::deque<EncodePool::Entry>* EncodePool::next_queue_locked() {
  for (size_t level = 0; level < kClasses; ++level) {
    if (queues[level].empty()) continue;
    // A full Attributes class is passed over, not waited on, so Ahead jobs may run meanwhile.
    if (level == kAttributes && attributes_full_locked()) continue;
    return &queues[level];
  }
  return nullptr;
}

void EncodePool::work() {
  current_pool = this;
  std::unique_lock lock(mutex);
  for (;;) {
    std::deque<Entry>* queue = nullptr;
    // The predicate also picks the queue, so the choice and the pop below happen under one hold of
    // the lock.
    wake.wait(lock, [&] { return stopping || (queue = next_queue_locked()) != nullptr; });
    if (stopping) return;
    const bool attributes = queue == &queues[kAttributes];
    Job job = std::move(queue->front().job);
    queue->pop_front();
    ++running;
    if (running > peak) {
      peak = running;
      Logging::Logger(Logging::DEBUG) << "Encode pool: " << peak << " encoders at once.";
    }
    if (attributes) attributes_peak = std::max(attributes_peak, ++attributes_running);
    lock.unlock();
    job();
    job = nullptr;  // whatever it holds goes before the lock is taken again
    lock.lock();
    // No notify is needed here: this worker loops straight back to the predicate and itself takes
    // the job its freed slot admits.
    --running;
    if (attributes) --attributes_running;
  }
}

namespace {

std::mutex pool_mutex;
std::unique_ptr<EncodePool> process_pool;

}  // namespace

EncodePool& encode_pool() {
  std::lock_guard lock(pool_mutex);
  // Built under pool_mutex, so concurrent first calls make one pool.
  if (!process_pool) {
    unsigned threads = settings.threads;
    // hardware_concurrency may return 0, hence the floor of one.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    process_pool = std::make_unique<EncodePool>(threads);
  }
  return *process_pool;
}

void stop_encode_pool() {
  std::unique_ptr<EncodePool> pool;
  {
    std::lock_guard lock(pool_mutex);
    // The pool is taken out under the lock but destroyed at the end of the function, so joining
    // its workers does not hold pool_mutex; a later encode_pool call makes a new pool.
    pool = std::move(process_pool);
  }
}
