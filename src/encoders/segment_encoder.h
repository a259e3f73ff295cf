#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "encoders/ignoring_encoder.h"

// Makes the bytes of one segment with an encoder of its own: it takes a decoder's calls (tags
// ignored) from the segment's start sample, encodes the pre-roll and throws it away, and keeps
// the segment's bytes, which join those of the segments made apart into one valid stream.
class SegmentEncoder : public IgnoringEncoder {
 public:
  // Samples before the start sample that will still arrive (a decoder that could not seek)
  // and must be dropped.
  void skip_samples(uint64_t count) { to_skip = count; }
  // Whether every byte of the segment is made; further samples are ignored.
  virtual bool complete() const = 0;
  // The segment's bytes, once complete; empty after a failure.
  virtual std::vector<uint8_t>& bytes() = 0;

 protected:
  // Of count samples arriving, how many at their front are still to be dropped: the index of
  // the first one to encode.
  int drop_skipped(int count) {
    const uint64_t skipped = std::min<uint64_t>(to_skip, static_cast<uint64_t>(count));
    to_skip -= skipped;
    return static_cast<int>(skipped);
  }

 private:
  uint64_t to_skip = 0;
};
