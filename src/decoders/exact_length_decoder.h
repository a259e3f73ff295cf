#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decoders/decoder.h"

// Delivers exactly the length its decoder announced to begin_stream, from which the output's
// size was worked out: a stream that ends early (a file cut short, a decoder a little shorter
// than its header) is made up with silence, one that runs past it is cut there, and a failure
// in the middle of a stream turns the rest into silence. Each logs one WARNING per file. Only
// a stream none of whose audio decodes still fails.
class ExactLengthDecoder final : public Decoder {
 public:
  explicit ExactLengthDecoder(std::unique_ptr<Decoder> decoder);

  int open_source(const char* path) override;
  int64_t source_mtime() override { return decoder->source_mtime(); }
  int read_tags(Encoder* encoder) override;
  int decode_chunk(Encoder* encoder) override;
  void measure_only(PictureBytes pictures) override { decoder->measure_only(pictures); }
  bool refused() const override { return decoder->refused(); }
  int seek_to_sample(uint64_t sample) override;

  // The decoder it keeps to length, to tell which was chosen.
  const Decoder& wrapped() const { return *decoder; }

 private:
  int make_up(Encoder* encoder);
  void count_excess();
  void warn_once(const std::string& what) const;

  std::unique_ptr<Decoder> decoder;
  std::string source;  // for the log: the file's own name, also when opened by descriptor
  uint64_t total = 0;
  int rate = 0;
  int channels = 0;
  int bits = 16;          // of the last samples, for the silence after them
  uint64_t position = 0;  // the sample the next one delivered is
  bool sought = false;
  bool ended = false;     // the decoder is done: silence from position on
  uint64_t ended_at = 0;  // where its audio ended
  bool broken = false;    // by a failure, said when it came
};
