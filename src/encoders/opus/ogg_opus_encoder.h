#pragma once

#include <memory>

#include "encoders/encoder.h"
#include "encoders/opus/opus_audio.h"
#include "encoders/opus/opus_comments.h"
#include "encoders/opus/opus_stream.h"

// Encodes to Ogg Opus with libopus at a constant bitrate and writes the Ogg pages itself, by
// the fixed layout of OpusStream, so that the file's size and every page are known before the
// audio is encoded. Tags go into the OpusTags packet, the gain into OpusHead's output gain.
class OggOpusEncoder final : public Encoder {
 public:
  explicit OggOpusEncoder(Buffer* buffer) : buffer(buffer) { add_text_tag(Software, "OLVEX"); }

  int begin_stream(uint64_t total_samples, int sample_rate, int channels) override;
  void add_text_tag(int kind, const char* value) override { comments.add_text_tag(kind, value); }
  void add_picture(const char* mime_type, int picture_type, const char* description,
                   const uint8_t* data, int data_length) override {
    comments.add_picture(mime_type, picture_type, description, data, data_length);
  }
  void apply_gain(double decibels) override;
  int emit_tags(uint64_t known_size) override;
  uint64_t predicted_size() override { return began ? stream.total_bytes() : 0; }
  int encode_samples(const int32_t* const* channels, int count, int bits_per_sample) override;
  int flush_stream() override;
  bool wants_whole_file() override { return false; }
  std::shared_ptr<const SegmentLayout> segment_layout(uint64_t audio_start) override;

 private:
  // The audio of one continuous encoding.
  OpusAudio& whole_stream();
  // Moves the pages made so far into the Buffer; their count.
  int take_pages();

  OpusCommentsBuilder comments;
  OpusStream stream;
  bool began = false;
  bool tagged = false;
  std::unique_ptr<OpusAudio> audio;  // see whole_stream
  Buffer* buffer;                    // not owned; absent for start-up's test encoder
};
