#pragma once

#include <FLAC++/decoder.h>
#include <FLAC++/metadata.h>

#include <cstdint>

#include "cache/unique_fd.h"
#include "decoders/decoder.h"
#include "decoders/seek_landing.h"

// Decodes FLAC through libFLAC++'s file decoder, one frame per decode_chunk. libFLAC is set
// up only once audio or its own reading of the metadata is wanted: measuring a size reads the
// metadata directly.
class FlacDecoder : public Decoder, private FLAC::Decoder::File {
 public:
  FlacDecoder() = default;
  // The file already opened to choose this decoder, with flac_channels' answer for it:
  // open_source then reads that file instead of opening its path again.
  FlacDecoder(UniqueFd opened, int channels) : file(std::move(opened)), channels(channels) {}

  int open_source(const char* path) override;
  int64_t source_mtime() override { return mtime; }
  int read_tags(Encoder* encoder) override;
  int decode_chunk(Encoder* encoder) override;
  void measure_only() override { measuring = true; }
  int seek_to_sample(uint64_t sample) override;

 private:
  ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override;
  void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;
  void error_callback(::FLAC__StreamDecoderErrorStatus status) override;

  void scan_comments(const ::FLAC__StreamMetadata_VorbisComment& block);
  int seek_by_decoding(uint64_t sample);
  bool start_libflac();

  Encoder* encoder = nullptr;
  int64_t mtime = 0;
  FLAC::Metadata::StreamInfo info;
  bool has_info = false;
  uint64_t decoded_samples = 0;
  UniqueFd file;     // ours until libFLAC is set up, which then owns it
  int channels = 0;  // flac_channels' answer when a file came opened
  off_t file_size = 0;
  bool libflac_started = false;
  bool measuring = false;
  SeekLanding landing;    // what a seek decoded from its target on
  bool past_end = false;  // sought at or past the last sample
};
