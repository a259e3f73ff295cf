#pragma once

#include "encoders/encoder.h"
#include "encoders/opus/opus_comments.h"
#include "encoders/opus/opus_stream.h"

// Works out the size an OggOpusEncoder would give a file from the same calls: the stream's
// layout and the OpusTags packet's measured length; no picture is kept.
class OpusSizeProbe final : public SizeProbe {
 public:
  OpusSizeProbe() { add_text_tag(Software, "OLVEX"); }
  int begin_stream(uint64_t total_samples, int sample_rate, int channels) override;
  void add_text_tag(int kind, const char* value) override { comments.add_text_tag(kind, value); }
  void add_picture(const char* mime_type, int picture_type, const char* description,
                   const uint8_t* data, int data_length) override {
    comments.add_picture(mime_type, picture_type, description, data, data_length);
  }
  void apply_gain(double) override {}
  int emit_tags(uint64_t known_size) override;
  uint64_t predicted_size() override { return began ? stream.total_bytes() : 0; }
  bool wants_whole_file() override { return false; }
  uint64_t output_size() const override { return size; }

 private:
  OpusCommentsBuilder comments{true};
  OpusStream stream;
  bool began = false;
  uint64_t size = 0;
};
