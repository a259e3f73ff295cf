#pragma once

#include <FLAC++/decoder.h>
#include <FLAC++/metadata.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "decoders/decoder.h"
#include "decoders/flac_header.h"
#include "decoders/seek_landing.h"

// Decodes FLAC through libFLAC++'s file decoder, one frame per decode_chunk. libFLAC's decoder
// is made only once audio or its own reading of the metadata is wanted: measuring a size
// reads the metadata directly.
class FlacDecoder : public Decoder {
 public:
  FlacDecoder() = default;
  // The file already opened to choose this decoder: open_source then reads it instead of
  // opening its path again.
  explicit FlacDecoder(OpenedFlac opened) : file(std::move(opened)) {}

  int open_source(const char* path) override;
  int64_t source_mtime() override { return mtime; }
  int read_tags(Encoder* encoder) override;
  int decode_chunk(Encoder* encoder) override;
  void measure_only(PictureBytes pictures) override {
    measuring = true;
    measured_pictures = pictures;
  }
  int seek_to_sample(uint64_t sample) override;

 private:
  // libFLAC's decoder, handing what it reads to its owner.
  class Stream : public FLAC::Decoder::File {
   public:
    explicit Stream(FlacDecoder& owner) : owner(owner) {}

   private:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override {
      return owner.on_frame(frame, buffer);
    }
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override {
      owner.on_metadata(metadata);
    }
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override {
      owner.on_error(status);
    }
    FlacDecoder& owner;
  };

  ::FLAC__StreamDecoderWriteStatus on_frame(const ::FLAC__Frame* frame,
                                            const FLAC__int32* const buffer[]);
  void on_metadata(const ::FLAC__StreamMetadata* metadata);
  void on_error(::FLAC__StreamDecoderErrorStatus status);

  void scan_comments(const ::FLAC__StreamMetadata_VorbisComment& block);
  int seek_by_decoding(uint64_t sample);
  bool start_libflac();

  Encoder* encoder = nullptr;
  std::string path;  // to count a stream whose STREAMINFO states no length
  int64_t mtime = 0;
  uint64_t total = 0;                              // samples, as announced to begin_stream
  std::optional<FLAC::Metadata::StreamInfo> info;  // as libFLAC read it
  uint64_t decoded_samples = 0;
  // Where the next frame of an uninterrupted run starts: a frame further on follows frames
  // libFLAC skipped as damaged, whose place is kept with silence.
  std::optional<uint64_t> next_frame_start;
  std::optional<OpenedFlac> file;  // its descriptor ours until libFLAC is set up and owns it
  off_t file_size = 0;
  bool measuring = false;
  PictureBytes measured_pictures = PictureBytes::Skipped;
  bool damage_reported = false;  // the first damage is a WARNING, the rest DEBUG
  SeekLanding landing;           // what a seek decoded from its target on
  bool past_end = false;         // sought at or past the last sample
  std::unique_ptr<Stream> flac;  // set up; last, so that it goes first
};
