#pragma once

#include <cstdint>
#include <memory>

class SegmentEncoder;

// Where the audio of a stream whose every byte offset is known before encoding splits into
// segments that independent encoders make. Each output format lays its own out; all the rest
// of the system asks is where segment k lies, where its encoder starts reading the source,
// and an encoder for it.
class SegmentLayout {
 public:
  explicit SegmentLayout(uint64_t audio_start) : audio_start(audio_start) {}
  virtual ~SegmentLayout() = default;

  virtual int count() const = 0;
  // Source sample at which segment k's encoder starts.
  virtual uint64_t start_sample(int k) const = 0;
  // File offsets of segment k's first byte and of the byte after its last.
  virtual uint64_t segment_offset(int k) const = 0;
  virtual uint64_t segment_end(int k) const = 0;
  // Seconds of audio in a segment: how many segments a read-ahead of some seconds covers.
  virtual double segment_seconds() const = 0;
  virtual std::unique_ptr<SegmentEncoder> segment_encoder(int k) const = 0;

  uint64_t audio_end() const { return segment_end(count() - 1); }
  // The segment holding the byte at offset, which must lie in [audio_start, audio_end()).
  int segment_at(uint64_t offset) const;

  const uint64_t audio_start;  // file offset of the first audio byte
};
