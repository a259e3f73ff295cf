/*
 * Implements FlacDecoder's reading path. open_source opens the file, or reuses the one handed to
 * the constructor, records its time and size, and rejects content whose head is not FLAC.
 * read_tags either lets the measuring scan hand over tags and length directly, or sets up libFLAC,
 * which reads the metadata through on_metadata; it then announces the length, counting it when the
 * stated one is zero or implausible. decode_chunk first releases what a seek left in the landing,
 * then has libFLAC decode one frame, which arrives in on_frame. read_tags and decode_chunk each
 * set encoder, so the callbacks write to whichever encoder the latest call passed.
 */
#include "decoders/flac_decoder.h"

#include <sys/stat.h>

#include <cstdio>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

#include "decoders/flac_header.h"
#include "decoders/flac_metadata_scan.h"
#include "decoders/silence.h"
#include "decoders/stream_length_count.h"
#include "decoders/vorbis_comments.h"
#include "encoders/encoder.h"
#include "logging/logger.h"

int FlacDecoder::open_source(const char* path) {
  Logging::Logger(Logging::DEBUG) << "FLAC ready to initialize.";
  // file is already set when the constructor was given the descriptor opened to choose this
  // decoder; only otherwise is the path opened here.
  if (!file) file = open_flac(path);
  if (!file) {
    Logging::Logger(Logging::ERROR) << "FLAC fopen failed.";
    return -1;
  }
  // stat_known means st was filled when the file was opened, so fstat is not repeated.
  if (!file->stat_known && fstat(file->fd.get(), &file->st) != 0) {
    Logging::Logger(Logging::ERROR) << "FLAC stat failed.";
    return -1;
  }
  this->path = path;
  mtime = file->st.st_mtime;
  file_size = file->st.st_size;
  // libFLAC would only find out when the metadata is read; a file of another kind must fail
  // here, where its content can still be probed.
  if (file->channels < 0) {
    Logging::Logger(Logging::INFO) << "FLAC: not a FLAC stream.";
    return -1;
  }
  return 0;
}

bool FlacDecoder::start_libflac() {
  if (flac) return true;
  if (!file || !file->fd) return false;  // set up once before, and failed
  auto stream_decoder = std::make_unique<Stream>(*this);
  stream_decoder->set_metadata_respond(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  stream_decoder->set_metadata_respond(FLAC__METADATA_TYPE_PICTURE);
  FILE* stream = fdopen(file->fd.get(), "r");
  if (!stream) {
    Logging::Logger(Logging::ERROR) << "FLAC fdopen failed.";
    return false;
  }
  // Once fdopen succeeds, the FILE owns the descriptor; releasing it keeps UniqueFd from closing
  // it a second time.
  file->fd.release();
  if (stream_decoder->init(stream) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    Logging::Logger(Logging::ERROR) << "FLAC init failed.";
    // libFLAC keeps the FILE only when init got as far as leaving the
    // uninitialised state; then finish() closes it, otherwise it is still ours.
    if (stream_decoder->get_state() == FLAC__STREAM_DECODER_UNINITIALIZED) {
      fclose(stream);
    } else {
      stream_decoder->finish();
    }
    return false;
  }
  Logging::Logger(Logging::DEBUG) << "FLAC initialized successfully.";
  flac = std::move(stream_decoder);
  return true;
}

int FlacDecoder::read_tags(Encoder* target) {
  encoder = target;
  // The direct scan runs only before libFLAC is set up; NotHandled, such as a stream with no
  // stated length, falls through to libFLAC.
  if (measuring && !flac && file) {
    const ScanResult scanned = scan_flac_metadata(file->head, file_size, measured_pictures, *target);
    if (scanned != ScanResult::NotHandled) return scanned == ScanResult::Done ? 0 : -1;
  }
  if (!start_libflac() || !flac->process_until_end_of_metadata() || !info) {
    Logging::Logger(Logging::ERROR) << "FLAC is invalid.";
    return -1;
  }
  total = info->get_total_samples();
  const bool plausible = length_plausible(total, file_size);
  // A stated length of 0 (a stream written to a pipe), or one too large for the file, is replaced
  // by a count of the stream's samples. If that count is also 0, the file fails only when the
  // stated length was implausible; a plausible 0 passes on as it is.
  if (total == 0 || !plausible) {
    total = counted_stream_samples(path.c_str(), av_find_input_format("flac"), 0,
                                   static_cast<int>(info->get_sample_rate()));
    if (total == 0 && !plausible) {
      Logging::Logger(Logging::ERROR) << "FLAC claims more audio than its file can hold.";
      return -1;
    }
  }
  return encoder->begin_stream(total, static_cast<int>(info->get_sample_rate()),
                               static_cast<int>(info->get_channels())) == -1
             ? -1
             : 0;
}

int FlacDecoder::decode_chunk(Encoder* target) {
  encoder = target;
  // After a seek, the landing holds the samples from the target on; they go out before any new
  // frame is decoded.
  if (landing.holding()) {
    if (landing.release(target) == 0) return 0;
    Logging::Logger(Logging::ERROR) << "FLAC encoding failed.";
    return -1;
  }
  // Set by a seek at or past the last sample.
  if (past_end) return 1;
  if (!start_libflac()) return -1;
  // Past READ_FRAME come end of stream, the error states and uninitialised.
  if (flac->get_state() > FLAC__STREAM_DECODER_READ_FRAME) return 1;
  // A stream that ends early (a file cut short) ends here; what it lacks is made up above.
  if (flac->process_single()) return 0;
  Logging::Logger(Logging::ERROR) << "Error reading FLAC.";
  return -1;
}

::FLAC__StreamDecoderWriteStatus FlacDecoder::on_frame(const ::FLAC__Frame* frame,
                                                       const FLAC__int32* const buffer[]) {
  if (!encoder) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  const int bits = static_cast<int>(frame->header.bits_per_sample);
  if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER) {
    const uint64_t start = frame->header.number.sample_number;
    // Example: the last good frame ended where sample 8192 begins and this frame starts at 12288,
    // so 4096 samples of silence fill the gap. Starts beyond a known total are not filled. Frames
    // numbered by frame rather than sample skip this check entirely.
    if (next_frame_start && start > *next_frame_start && (total == 0 || start <= total)) {
      const uint64_t lost = start - *next_frame_start;
      Logging::Logger(Logging::WARNING)
          << "FLAC: " << lost << " samples lost to damage before sample " << start << " of " << path
          << "; silence in their place.";
      if (encode_silence(*encoder, static_cast<int>(frame->header.channels), lost, bits) == -1) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
      }
      decoded_samples += lost;
    }
    next_frame_start = start + frame->header.blocksize;
  }
  if (encoder->encode_samples(buffer, static_cast<int>(frame->header.blocksize), bits) == -1) {
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  decoded_samples += frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacDecoder::on_metadata(const ::FLAC__StreamMetadata* metadata) {
  // Without an encoder, comments and pictures have nowhere to go; STREAMINFO is still kept for the
  // length and format.
  if (!encoder && metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  switch (metadata->type) {
    case FLAC__METADATA_TYPE_STREAMINFO:
      Logging::Logger(Logging::DEBUG) << "FLAC processing STREAMINFO";
      info.emplace(metadata);  // a copy
      break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT:
      Logging::Logger(Logging::DEBUG) << "FLAC processing VORBIS_COMMENT";
      scan_comments(metadata->data.vorbis_comment);
      break;
    case FLAC__METADATA_TYPE_PICTURE: {
      Logging::Logger(Logging::DEBUG) << "FLAC processing PICTURE";
      const ::FLAC__StreamMetadata_Picture& picture = metadata->data.picture;
      encoder->add_picture(picture.mime_type, static_cast<int>(picture.type),
                           reinterpret_cast<const char*>(picture.description), picture.data,
                           static_cast<int>(picture.data_length));
      break;
    }
    default:
      break;
  }
}

void FlacDecoder::scan_comments(const ::FLAC__StreamMetadata_VorbisComment& block) {
  CommentScan scan(encoder);
  for (FLAC__uint32 i = 0; i < block.num_comments; ++i) {
    const ::FLAC__StreamMetadata_VorbisComment_Entry& entry = block.comments[i];
    // A null entry is skipped rather than split.
    if (!entry.entry) continue;
    // Split from the stored bytes: an entry without "=" has no value to hand on.
    auto comment =
        split_comment(std::string_view(reinterpret_cast<const char*>(entry.entry), entry.length));
    if (comment) scan.take(*comment);
  }
  scan.finish();
}

// libFLAC goes on past damage to the next frame it can read; the gap is kept with silence.
void FlacDecoder::on_error(::FLAC__StreamDecoderErrorStatus status) {
  Logging::Logger(damage_reported ? Logging::DEBUG : Logging::WARNING)
      << "FLAC: damaged data in " << path << " skipped ("
      << FLAC__StreamDecoderErrorStatusString[status] << ").";
  damage_reported = true;
}
