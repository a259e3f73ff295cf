#pragma once

extern "C" {
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <vector>

#include "encoders/opus/opus_setup.h"
#include "encoders/opus/opus_stream.h"

// Makes the audio pages of a run of an Opus stream's frames from the source's samples: they
// are resampled to 48 kHz where the source has another rate, cut into 20 ms frames, encoded
// (the frames before the first kept one, a pre-roll, thrown away) and put on pages as the
// stream lays them out. Past the stream's last sample every frame is silence.
//
// A run that starts at frame f takes the source from source_start(stream, f): there a fresh
// resampler's output is, sample for sample, a continuous resampling's from the source's start
// once its first outputs (discarded here) are past, so every run sees the same 48 kHz samples.
class OpusAudio {
 public:
  struct Run {
    int64_t first_frame = 0;  // the first frame encoded
    int64_t first_kept = 0;   // the first frame whose packet is kept: a page boundary
    int64_t end_frame = 0;    // one past the last kept; a page boundary or the stream's end
  };

  OpusAudio(const OpusStream& stream, const Run& run);
  ~OpusAudio();
  OpusAudio(const OpusAudio&) = delete;
  OpusAudio& operator=(const OpusAudio&) = delete;

  // The source sample a run starting at frame first_frame starts reading at.
  static uint64_t source_start(const OpusStream& stream, int64_t first_frame);

  // False when set-up failed or an encoding did; every call then fails.
  bool usable() const { return !failed; }
  // count samples of each channel from index first, of bits_per_sample bits. 0 or -1.
  int add(const int32_t* const* channels, int first, int count, int bits_per_sample);
  // The source has ended: the resampler gives up what it holds, and silence fills the run.
  int finish();
  bool complete() const { return next_frame >= run.end_frame; }
  // The pages made so far (callers may take and clear them).
  std::vector<uint8_t>& pages() { return out; }

 private:
  struct SwrCloser {
    void operator()(SwrContext* context) const {
      SwrContext* c = context;
      swr_free(&c);
    }
  };

  int resample(const float* input, int count);
  void take(const float* samples, int64_t count);
  void encode_frame();
  void emit_page(int64_t last_frame);

  const OpusStream stream;
  const Run run;
  OpusEncoderHandle encoder;
  std::unique_ptr<SwrContext, SwrCloser> resampler;
  bool failed = false;
  int64_t discard = 0;     // resampler outputs still to drop
  uint64_t position = 0;   // 48 kHz index of the next sample taken
  int64_t next_frame = 0;  // the frame being filled
  int filled = 0;          // samples of it so far
  std::vector<float> frame;
  std::vector<float> converted;
  std::vector<float> resampled;
  std::vector<unsigned char> packet;
  std::vector<uint8_t> page_body;
  int page_packets = 0;
  std::vector<uint8_t> out;
};
