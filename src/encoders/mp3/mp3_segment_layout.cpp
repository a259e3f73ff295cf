/*
 * Divides a CBR MP3 stream into segments of kFrames frames and maps each to its first source
 * sample and its byte range. The byte offsets use the same one-division arithmetic as
 * cbr_audio_bytes.
 */
#include "encoders/mp3/mp3_segment_layout.h"

#include "encoders/mp3/mp3_segment_encoder.h"

int Mp3SegmentLayout::count() const {
  const int whole = stream.frames / kFrames;
  if (whole == 0) return 1;
  // For example, 1200 frames leave a remainder of 220, under 245, so there are 2 segments and the
  // last holds 710 frames. 1250 frames leave 270, so there are 3.
  return stream.frames % kFrames >= kFrames / 2 ? whole + 1 : whole;
}

uint64_t Mp3SegmentLayout::start_sample(int k) const {
  // For example, segment 1 at 1152 samples per frame starts at (490 - 49) * 1152 = 508032, the
  // start of its pre-roll.
  return static_cast<uint64_t>(first_frame(k) - preroll(k)) *
         static_cast<uint64_t>(stream.samples_per_frame);
}

uint64_t Mp3SegmentLayout::bytes_before(int frame) const {
  if (stream.sample_rate <= 0 || frame <= 0) return 0;
  // The arithmetic of the predicted size: one division of the whole product.
  return static_cast<uint64_t>(frame) * static_cast<uint64_t>(stream.samples_per_frame) *
         static_cast<uint64_t>(stream.bitrate) * 125 / static_cast<uint64_t>(stream.sample_rate);
}

double Mp3SegmentLayout::segment_seconds() const {
  if (stream.sample_rate <= 0) return 0;
  return static_cast<double>(kFrames) * stream.samples_per_frame / stream.sample_rate;
}

std::unique_ptr<SegmentEncoder> Mp3SegmentLayout::segment_encoder(int k) const {
  return std::make_unique<Mp3SegmentEncoder>(*this, k);
}
