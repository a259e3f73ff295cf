#pragma once

#include <memory>

#include "encoders/opus/opus_audio.h"
#include "encoders/opus/opus_segment_layout.h"
#include "encoders/segment_encoder.h"

// Makes the pages of one segment of an Ogg Opus stream with an encoder (and resampler) of its
// own. Pages carry their sequence numbers and granule positions from the layout, so segments
// made apart join into one valid stream.
class OpusSegmentEncoder final : public SegmentEncoder {
 public:
  OpusSegmentEncoder(const OpusSegmentLayout& layout, int segment);

  bool complete() const override { return audio && audio->complete(); }
  std::vector<uint8_t>& bytes() override;

  int begin_stream(uint64_t total_samples, int sample_rate, int channels) override;
  int encode_samples(const int32_t* const* channels, int count, int bits_per_sample) override;
  // The source has ended: silence fills the segment where it reaches past the last sample.
  int flush_stream() override;

 private:
  const OpusStream stream;
  const OpusAudio::Run run;
  std::unique_ptr<OpusAudio> audio;
  std::vector<uint8_t> none;
};
