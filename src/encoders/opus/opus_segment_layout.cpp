/*
 * Divides the stream into segments of kPagesPerSegment full pages of frames. Each segment's
 * encoding starts kPrerollFrames earlier, clamped to 0, and its source sample and byte range
 * follow from OpusAudio::source_start and stream.audio_bytes_before added to audio_start.
 */
#include "encoders/opus/opus_segment_layout.h"

#include <algorithm>

#include "encoders/opus/opus_audio.h"
#include "encoders/opus/opus_segment_encoder.h"

int64_t OpusSegmentLayout::frames_per_segment() const {
  return int64_t{kPagesPerSegment} * stream.packets_per_page;
}

int OpusSegmentLayout::count() const {
  const int64_t per = frames_per_segment();
  // A stream with no packets per page still counts as one segment.
  if (per <= 0) return 1;
  // Rounds up: at 50 packets per page a segment is 500 frames, so 1234 frames make 3 segments.
  return static_cast<int>(std::max<int64_t>(1, (stream.frames + per - 1) / per));
}

int64_t OpusSegmentLayout::end_frame(int k) const {
  // The last segment ends at the stream's last frame.
  return std::min(stream.frames, (k + 1) * frames_per_segment());
}

int64_t OpusSegmentLayout::encoding_start(int k) const {
  return std::max<int64_t>(0, first_frame(k) - kPrerollFrames);
}

uint64_t OpusSegmentLayout::start_sample(int k) const {
  return OpusAudio::source_start(stream, encoding_start(k));
}

uint64_t OpusSegmentLayout::segment_offset(int k) const {
  return audio_start + stream.audio_bytes_before(first_frame(k));
}

uint64_t OpusSegmentLayout::segment_end(int k) const {
  return audio_start + stream.audio_bytes_before(end_frame(k));
}

double OpusSegmentLayout::segment_seconds() const {
  return static_cast<double>(frames_per_segment()) * kFrameSamples / kOpusRate;
}

std::unique_ptr<SegmentEncoder> OpusSegmentLayout::segment_encoder(int k) const {
  return std::make_unique<OpusSegmentEncoder>(*this, k);
}
