/*
 * Decodes Ogg Vorbis through libvorbisfile. open_source opens the file and records its mtime, size
 * and path. read_tags must come next: it fetches the stream info, passes the length, rate and
 * channels to the encoder, and then passes the comments. decode_chunk is then called repeatedly,
 * and each call turns up to 4096 bytes of interleaved 16-bit little-endian PCM into one int32
 * array per channel. A pending seek landing is released before any new read, and past_end ends
 * decoding. The destructor clears vorbis_file, which the constructor zeroed so that clearing is
 * valid even when opening never happened or failed.
 */
#include "decoders/vorbis_decoder.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "decoders/picture_block.h"
#include "decoders/stream_length_count.h"
#include "decoders/vorbis_comments.h"
#include "encoders/encoder.h"
#include "logging/logger.h"

namespace {

constexpr int kPcmBytes = 4096;

void log_error(const char* message) {
  Logging::Logger(Logging::ERROR) << "Ogg Vorbis decoder: " << message;
}

}  // namespace

// A zeroed OggVorbis_File is the cleared state that ov_clear accepts.
VorbisDecoder::VorbisDecoder() {
  memset(&vorbis_file, 0, sizeof vorbis_file);
}

VorbisDecoder::~VorbisDecoder() {
  ov_clear(&vorbis_file);
  Logging::Logger(Logging::DEBUG) << "Ogg Vorbis decoder: Closed.";
}

int VorbisDecoder::open_source(const char* path) {
  Logging::Logger(Logging::DEBUG) << "Ogg Vorbis decoder: Initializing.";
  FILE* file = fopen(path, "r");
  if (!file) {
    log_error("fopen failed.");
    return -1;
  }
  struct stat st;
  if (fstat(fileno(file), &st) < 0) {
    log_error("fstat failed.");
    fclose(file);
    return -1;
  }
  // Kept for source_mtime, and to judge the claimed length against the file's size in read_tags.
  mtime = st.st_mtime;
  file_size = st.st_size;
  this->path = path;
  // On failure ov_open leaves the stream to us and vorbis_file cleared.
  if (ov_open(file, &vorbis_file, nullptr, 0) < 0) {
    log_error("Initialization failed.");
    fclose(file);
    return -1;
  }
  return 0;
}

int VorbisDecoder::read_tags(Encoder* encoder) {
  info = ov_info(&vorbis_file, -1);
  if (!info) {
    log_error("Failed to retrieve the file info.");
    return -1;
  }
  if (info->channels >= 3) {
    log_error("Only mono/stereo audio currently supported.");
    return -1;
  }
  // A length libvorbisfile cannot tell is passed as unknown, not as a huge count; a last
  // granule that claims more than the file could hold is counted from the packets instead.
  const ogg_int64_t told = ov_pcm_total(&vorbis_file, -1);
  uint64_t total = told < 0 ? 0 : static_cast<uint64_t>(told);
  // Example: a 10,000-byte file allows about 81,920,000 samples (8192 per byte); a last granule
  // that claims more sets off a packet count of stream 0 at the stream's rate.
  if (!length_plausible(total, file_size)) {
    total = counted_stream_samples(path.c_str(), av_find_input_format("ogg"), 0,
                                   static_cast<int>(info->rate));
    if (total == 0) {
      log_error("The stream claims more audio than its file can hold.");
      return -1;
    }
  }
  if (encoder->begin_stream(total, static_cast<int>(info->rate), info->channels) == -1) {
    log_error("Failed to set encoder stream parameters.");
    return -1;
  }
  vorbis_comment* comments = ov_comment(&vorbis_file, -1);
  if (!comments) {
    log_error("Failed to retrieve the Ogg Vorbis comment.");
    return -1;
  }

  CommentScan scan(encoder);
  for (int i = 0; i < comments->comments; ++i) {
    if (!comments->user_comments[i] || comments->comment_lengths[i] < 0) continue;
    auto comment =
        split_comment(std::string_view(comments->user_comments[i], comments->comment_lengths[i]));
    // Comments that CommentScan takes are used up there; only the ones it leaves are checked for a
    // picture.
    if (!comment || scan.take(*comment)) continue;
    if (comment->name == "METADATA_BLOCK_PICTURE") add_embedded_picture(comment->value, encoder);
  }
  scan.finish();
  return 0;
}

int VorbisDecoder::decode_chunk(Encoder* encoder) {
  if (landing.holding()) {
    if (landing.release(encoder) == 0) return 0;
    log_error("Failed to encode integer buffer.");
    return -1;
  }
  if (past_end) return 1;
  char area[kPcmBytes] = {};
  // The arguments ask for little-endian (0), 16-bit (2), signed (1) samples, and section receives
  // the current logical bitstream.
  long n = ov_read(&vorbis_file, area, kPcmBytes, 0, 2, 1, &section);
  // A hole (lost or damaged pages) is skipped, as players do; decoding goes on after it.
  if (n == OV_HOLE) {
    Logging::Logger(Logging::WARNING) << "Ogg Vorbis decoder: Damaged data skipped.";
    return 0;
  }
  // A return of 1, 0 or -1 ends decoding normally, since 1 byte cannot hold a sample; any lower
  // code other than OV_HOLE is a failure.
  if (n < 2) {
    if (n >= -1) {
      Logging::Logger(Logging::DEBUG) << "Ogg Vorbis decoder: Reached end of file.";
      return 1;
    }
    log_error("Failed to read file.");
    return -1;
  }
  const int channels = info ? info->channels : 0;
  // Example: stereo with n = 4096 bytes gives 2048 samples, which is 1024 frames.
  const int frames = channels > 0 ? static_cast<int>(n / 2) / channels : 0;
  if (frames <= 0) {
    log_error("Not enough samples per channel.");
    return -1;
  }

  std::vector<std::vector<int32_t>> split(channels, std::vector<int32_t>(frames));
  std::vector<const int32_t*> pointers(channels);
  for (int c = 0; c < channels; ++c) {
    for (int j = 0; j < frames; ++j) {
      // Interleaved: channel c of frame j is sample c + j * channels, two bytes each, low byte
      // first.
      const size_t at = 2 * (static_cast<size_t>(c) + static_cast<size_t>(j) * channels);
      const auto low = static_cast<unsigned char>(area[at]);
      const auto high = static_cast<unsigned char>(area[at + 1]);
      // Going through int16_t sign-extends the value, so the bytes FF FF give -1.
      split[c][j] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    }
    pointers[c] = split[c].data();
  }
  if (encoder->encode_samples(pointers.data(), frames, 16) < 0) {
    log_error("Failed to encode integer buffer.");
    return -1;
  }
  return 0;
}
