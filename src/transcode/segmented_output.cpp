/*
 * Serves a segmented output: fixed head and tail bytes around audio cut into segments, each built
 * on the encode pool by make_segment and kept in memory. read requests the segments its range
 * covers. It then waits on changed until they are made or a failure at or before them is recorded,
 * and copies from head, segments and tail. Two reads of audio in a row also queue segments ahead.
 * When the last segment is made, finish hands the whole file to the finisher; from then on reads
 * use the stored copy and the segments are released. All mutable state is guarded by mutex.
 */
#include "transcode/segmented_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "app/settings.h"
#include "logging/logger.h"
#include "pool/encode_pool.h"

// shape keeps the layout alive and layout refers into it, so shape is initialised first. With
// audio_end 5,000,000 and a 128-byte tail, total is 5,000,128. A first_failed of INT_MAX means
// nothing has failed.
SegmentedOutput::SegmentedOutput(std::shared_ptr<const SegmentLayout> layout, SegmentSource source,
                                 std::vector<uint8_t> head, std::vector<uint8_t> tail,
                                 Finisher finisher)
    : shape(std::move(layout)),
      layout(*shape),
      source(std::move(source)),
      head(std::move(head)),
      tail(std::move(tail)),
      total(this->layout.audio_end() + this->tail.size()),
      finisher(std::move(finisher)),
      states(static_cast<size_t>(this->layout.count()), State::Absent),
      segments(static_cast<size_t>(this->layout.count())),
      first_failed(INT_MAX) {}

SegmentedOutput::~SegmentedOutput() = default;

void SegmentedOutput::abandon() {
  encode_pool().drop_all(this);
}

void SegmentedOutput::request(int k, bool waiting) {
  State& state = states[static_cast<size_t>(k)];
  // Only an absent segment, or a queued one a reader now waits for, is submitted. The second job
  // raises it to Waiting urgency, and the Queued check in make lets only one job build it.
  if (state != State::Absent && !(state == State::Queued && waiting)) return;
  state = State::Queued;
  // The job keeps the output alive until it has run or been dropped.
  auto job = [self = shared_from_this(), k] { self->make(k); };
  const auto urgency = waiting ? EncodePool::Urgency::Waiting : EncodePool::Urgency::Ahead;
  if (!encode_pool().submit(this, static_cast<uint64_t>(k), urgency, std::move(job))) {
    state = State::Failed;  // the pool is stopping: nothing will be made any more
    first_failed = std::min(first_failed, k);
  }
}

void SegmentedOutput::read_ahead_after(int k) {
  const double seconds = layout.segment_seconds();
  if (seconds <= 0) return;
  // Rounded up, but not for the rounding error of a whole number of segments.
  const int ahead = static_cast<int>(std::ceil(settings.readahead / seconds - 1e-9));
  const int last = std::min(layout.count() - 1, k + ahead);
  for (int j = k + 1; j <= last; ++j) request(j, false);
}

void SegmentedOutput::make(int k) {
  {
    std::lock_guard lock(mutex);
    State& state = states[static_cast<size_t>(k)];
    if (state != State::Queued) return;  // a second job for a segment already taken
    state = State::Making;
  }
  std::vector<uint8_t> bytes;
  // Made without the lock, so readers and other workers carry on meanwhile.
  const bool ok = make_segment(source, layout, k, bytes);
  bool complete = false;
  {
    std::lock_guard lock(mutex);
    if (ok) {
      segments[static_cast<size_t>(k)] = std::move(bytes);
      states[static_cast<size_t>(k)] = State::Made;
      complete = ++made == layout.count();
      // finishing is set under the same lock as the last Made, so no reader slips in between and
      // reads segments that finish is about to clear.
      finishing = complete;
    } else {
      states[static_cast<size_t>(k)] = State::Failed;
      first_failed = std::min(first_failed, k);
    }
  }
  if (complete) finish();
  // Also wakes the readers held by finishing, since finish clears the flag without notifying.
  changed.notify_all();
}

void SegmentedOutput::finish() {
  // Each fill takes the lock itself because finish runs the finisher without it, and copy_range
  // needs it.
  const auto fill = [this](uint8_t* destination, uint64_t offset, size_t n) {
    std::lock_guard lock(mutex);
    return copy_range(destination, offset, n);
  };
  std::unique_ptr<Reader> copy = finisher ? finisher(total, fill) : nullptr;
  std::lock_guard lock(mutex);
  finishing = false;
  if (!copy) return;
  stored = std::move(copy);
  // Only a stored copy releases the segments; without one, reads keep being served from memory.
  segments = {};  // served from the stored copy from now on
  Logging::Logger(Logging::DEBUG) << "Output stored in the cache directory.";
}

// Copies from the head before audio_start, from the tail at audio_end or beyond, and segment by
// segment in between. With audio_start 1000, a read of 300 bytes at 900 takes 100 head bytes, then
// 200 from the segment at 1000. It returns false when the range passes total or touches an unmade
// segment.
bool SegmentedOutput::copy_range(uint8_t* destination, uint64_t offset, size_t n) {
  const uint64_t end = offset + n;
  if (end > total) return false;
  const uint64_t audio_end = layout.audio_end();
  while (offset < end) {
    size_t count = 0;
    if (offset < layout.audio_start) {
      count = static_cast<size_t>(std::min(end, layout.audio_start) - offset);
      std::memcpy(destination, head.data() + offset, count);
    } else if (offset >= audio_end) {
      count = static_cast<size_t>(end - offset);
      std::memcpy(destination, tail.data() + (offset - audio_end), count);
    } else {
      const int k = layout.segment_at(offset);
      const auto& bytes = segments[static_cast<size_t>(k)];
      if (states[static_cast<size_t>(k)] != State::Made) return false;
      const uint64_t first = layout.segment_offset(k);
      count = static_cast<size_t>(std::min(end, layout.segment_end(k)) - offset);
      std::memcpy(destination, bytes.data() + (offset - first), count);
    }
    destination += count;
    offset += count;
  }
  return true;
}

int64_t SegmentedOutput::read(char* destination, int64_t offset, uint64_t size) {
  const uint64_t start = static_cast<uint64_t>(offset);
  // A negative offset converts to a huge start and reads as past the end.
  if (start >= total || size == 0) return 0;
  const uint64_t n = std::min<uint64_t>(size, total - start);
  const uint64_t end = start + n;
  const uint64_t audio_end = layout.audio_end();

  std::unique_lock lock(mutex);
  changed.wait(lock, [this] { return !finishing; });
  if (!stored && end > layout.audio_start && start < audio_end) {
    const int first = layout.segment_at(std::max(start, layout.audio_start));
    const int last = layout.segment_at(std::min(end, audio_end) - 1);
    // A read of audio beginning exactly where the previous read ended extends the streak; any
    // other restarts it at 1.
    audio_reads_in_a_row = start == next_forward ? audio_reads_in_a_row + 1 : 1;
    for (int k = first; k <= last; ++k) request(k, true);
    // Two reads of audio in a row make a reader going forward: make what it reads next.
    if (audio_reads_in_a_row >= 2) read_ahead_after(last);
    changed.wait(lock, [&] {
      if (finishing) return false;
      // The wait ends at a failure at or before last, but not after it: with first_failed 7, a
      // read of segments 3 to 5 keeps waiting.
      if (stored || last >= first_failed) return true;
      for (int k = first; k <= last; ++k) {
        if (states[static_cast<size_t>(k)] != State::Made) return false;
      }
      return true;
    });
    if (!stored && last >= first_failed) {
      errno = EIO;
      return -1;
    }
  } else if (end <= layout.audio_start || start >= audio_end) {
    audio_reads_in_a_row = 0;
  }
  next_forward = end;
  if (stored) {
    // The stored copy is read with the lock held, after the wait on finishing has let its storing
    // end.
    const int64_t count = stored->read(destination, offset, n);
    if (count < 0) errno = EIO;
    return count;
  }
  if (!copy_range(reinterpret_cast<uint8_t*>(destination), start, static_cast<size_t>(n))) {
    errno = EIO;
    return -1;
  }
  return static_cast<int64_t>(n);
}
