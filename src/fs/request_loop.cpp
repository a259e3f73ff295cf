#include "fs/request_loop.h"

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class RequestLoop {
 public:
  explicit RequestLoop(fuse_session* session);
  RequestLoop(const RequestLoop&) = delete;
  RequestLoop& operator=(const RequestLoop&) = delete;

  int run();
  // The calling worker stops reading; another one reads the next request.
  void give_reading_away();

 private:
  // Threads parked at most; one more ends, as libfuse's own loop does after a burst.
  static constexpr size_t kMostParked = 10;

  struct Worker {
    std::condition_variable woken;
    bool reads = false;     // handed the reading while parked
    bool finished = false;  // its thread returned, or is about to, and takes no lock again
    std::thread thread;
  };

  void serve(Worker& self);
  // The session is over: every worker is to end. With mutex held.
  void end_locked(bool failure);
  // A new worker that reads first. With mutex held.
  void start_worker_locked();

  fuse_session* const session;
  fuse_chan* const channel;
  const size_t buffer_size;

  std::mutex mutex;
  std::list<Worker> workers;    // all started, for joining; a list keeps their addresses
  std::vector<Worker*> parked;  // not reading, most recently parked last
  bool ending = false;
  bool failed = false;
  sem_t ended;  // posted when a worker finds the session over; a signal interrupts its wait
};

// The loop and whether this thread reads its requests now.
thread_local RequestLoop* current_loop = nullptr;
thread_local bool reading = false;

RequestLoop::RequestLoop(fuse_session* session)
    : session(session),
      channel(fuse_session_next_chan(session, nullptr)),
      buffer_size(fuse_chan_bufsize(channel)) {
  sem_init(&ended, 0, 0);
}

int RequestLoop::run() {
  {
    std::lock_guard lock(mutex);
    start_worker_locked();
  }
  // Signals come here (the workers block them): libfuse's handlers end the session.
  while (!fuse_session_exited(session)) sem_wait(&ended);
  {
    std::lock_guard lock(mutex);
    end_locked(false);
  }
  // The worker that reads may sit in read(2) for good; cancelling is allowed only there.
  for (Worker& worker : workers) pthread_cancel(worker.thread.native_handle());
  for (Worker& worker : workers) worker.thread.join();
  sem_destroy(&ended);
  return failed ? -1 : 0;
}

void RequestLoop::start_worker_locked() {
  for (auto it = workers.begin(); it != workers.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers.erase(it);
  }
  Worker& worker = workers.emplace_back();
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  worker.thread = std::thread([this, &worker] { serve(worker); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void RequestLoop::end_locked(bool failure) {
  failed = failed || failure;
  if (ending) return;
  ending = true;
  for (Worker* worker : parked) worker->woken.notify_one();
  parked.clear();
}

void RequestLoop::give_reading_away() {
  std::lock_guard lock(mutex);
  if (ending) return;
  if (parked.empty()) {
    start_worker_locked();
    return;
  }
  Worker* next = parked.back();
  parked.pop_back();
  next->reads = true;
  next->woken.notify_one();
}

void RequestLoop::serve(Worker& self) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  current_loop = this;
  // Not cleared: a page of it is only made resident when a request that long arrives.
  const std::unique_ptr<char[]> buffer(new char[buffer_size]);
  for (;;) {
    // This thread reads.
    fuse_buf request = {};
    request.mem = buffer.get();
    request.size = buffer_size;
    fuse_chan* from = channel;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const int result = fuse_session_receive_buf(session, &request, &from);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (result == -EINTR && !fuse_session_exited(session)) continue;
    if (result <= 0 || fuse_session_exited(session)) {
      fuse_session_exit(session);
      {
        std::lock_guard lock(mutex);
        end_locked(result < 0 && result != -EINTR);
      }
      sem_post(&ended);
      return;
    }
    reading = true;
    fuse_session_process_buf(session, &request, from);
    if (reading) continue;  // answered at once: the next request is read here too
    std::unique_lock lock(mutex);
    if (ending) return;
    if (parked.size() >= kMostParked) {
      self.finished = true;
      return;
    }
    parked.push_back(&self);
    self.woken.wait(lock, [&] { return self.reads || ending; });
    if (!self.reads) return;
    self.reads = false;
  }
}

}  // namespace

int serve_requests(struct fuse* fuse) {
  if (fuse_start_cleanup_thread(fuse) != 0) return -1;
  RequestLoop loop(fuse_get_session(fuse));
  const int result = loop.run();
  fuse_stop_cleanup_thread(fuse);
  return result;
}

void hand_off_reading() {
  if (!reading || current_loop == nullptr) return;
  reading = false;
  current_loop->give_reading_away();
}
