#pragma once

#include "encoders/opus/opus_stream.h"
#include "encoders/segment_layout.h"

// The segments of an Ogg Opus stream: runs of whole pages, ten of them (about ten seconds)
// each, the last taking what is left. Each segment's encoder starts a second early on real
// audio and throws those packets away, which on music makes its packets those of one
// continuous encoding.
class OpusSegmentLayout final : public SegmentLayout {
 public:
  OpusSegmentLayout(const OpusStream& stream, uint64_t audio_start)
      : SegmentLayout(audio_start), stream(stream) {}

  static constexpr int kPagesPerSegment = 10;
  static constexpr int kPrerollFrames = 50;

  int count() const override;
  uint64_t start_sample(int k) const override;
  uint64_t segment_offset(int k) const override;
  uint64_t segment_end(int k) const override;
  double segment_seconds() const override;
  std::unique_ptr<SegmentEncoder> segment_encoder(int k) const override;

  int64_t frames_per_segment() const;
  int64_t first_frame(int k) const { return k * frames_per_segment(); }
  int64_t end_frame(int k) const;
  // The first frame segment k's encoder encodes, its pre-roll included.
  int64_t encoding_start(int k) const;

  const OpusStream stream;
};
