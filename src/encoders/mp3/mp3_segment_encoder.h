#pragma once

#include <lame/lame.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "encoders/mp3/mp3_segment_layout.h"
#include "encoders/segment_encoder.h"

// Makes the frames of one segment of a CBR MP3 stream with a LAME state of its own. The first
// kept frame borrows nothing from the frames before it (LAME's bit reservoir is flushed at the
// cut), so segments made apart concatenate into one valid stream.
class Mp3SegmentEncoder final : public SegmentEncoder {
 public:
  Mp3SegmentEncoder(const Mp3SegmentLayout& layout, int segment);
  ~Mp3SegmentEncoder() override = default;
  Mp3SegmentEncoder(const Mp3SegmentEncoder&) = delete;
  Mp3SegmentEncoder& operator=(const Mp3SegmentEncoder&) = delete;

  bool complete() const override { return done; }
  std::vector<uint8_t>& bytes() override { return kept; }

  int begin_stream(uint64_t total_samples, int sample_rate, int channels) override;
  void apply_gain(double decibels) override;
  int encode_samples(const int32_t* const* channels, int count, int bits_per_sample) override;
  // The source has ended: the last segment flushes its encoder; any other is cut short.
  int flush_stream() override;

 private:
  struct LameCloser {
    void operator()(lame_global_flags* gfp) const { lame_close(gfp); }
  };
  bool ready() const { return initialized; }
  int encode_piece(const int* left, const int* right, int count);
  int flush_nogap(bool keep);

  std::unique_ptr<lame_global_flags, LameCloser> lame_handle;
  const Mp3SegmentLayout::Stream stream;
  bool initialized = false;
  int preroll;
  int frames;  // of the segment
  bool last;
  bool cut = false;  // the pre-roll is behind
  bool done = false;
  std::vector<uint8_t> kept;
  std::vector<uint8_t> area;
  std::vector<int> left, right;
};
