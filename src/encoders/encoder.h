#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "encoders/tag_kind.h"

class Buffer;
class SegmentLayout;

// Turns the tags and decoded audio of one source into one output file in a Buffer.
// Results: 0 success, -1 failure (flush_stream: flushed byte count or -1).
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual int begin_stream(uint64_t total_samples, int sample_rate, int channels) = 0;
  virtual void add_text_tag(int kind, const char* value) = 0;
  virtual void add_picture(const char* mime_type, int picture_type, const char* description,
                           const uint8_t* data, int data_length) = 0;
  virtual void apply_gain(double decibels) = 0;
  virtual int emit_tags(uint64_t known_size) = 0;
  virtual uint64_t predicted_size() = 0;
  virtual int encode_samples(const int32_t* const* channels, int count, int bits_per_sample) = 0;
  virtual int flush_stream() = 0;
  virtual bool wants_whole_file() = 0;
  // After emit_tags: the layout of the audio's independent segments, the first beginning at
  // audio_start; none where the audio cannot be made in segments.
  virtual std::shared_ptr<const SegmentLayout> segment_layout(uint64_t audio_start) {
    (void)audio_start;
    return nullptr;
  }
};

// Measures the output of an encoder without encoding: it takes the same calls, and its
// output_size() is the size the encoder's Buffer would report once emit_tags succeeded.
class SizeProbe : public Encoder {
 public:
  virtual uint64_t output_size() const = 0;
  int encode_samples(const int32_t* const*, int, int) override { return -1; }
  int flush_stream() override { return -1; }
};

// The output formats, by the desttype that names them: an encoder bound to buffer (which may be
// absent), and its size probe. None for a desttype without an encoder.
std::unique_ptr<Encoder> make_encoder(const std::string& desttype, Buffer* buffer);
std::unique_ptr<SizeProbe> make_size_probe(const std::string& desttype);

// The libraries, with their versions, whose work decides the bytes of desttype's outputs, as
// the text the output fingerprint ends with.
std::string encoder_libraries(const std::string& desttype);

// Why the settings cannot make outputs of desttype, in one line; empty when they can.
std::string encoder_settings_problem(const std::string& desttype);
