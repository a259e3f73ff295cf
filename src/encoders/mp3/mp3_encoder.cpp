/*
 * Sets up an Mp3Encoder and writes the head of its file. The constructor makes the LAME state and
 * starts the tags. begin_stream fixes the stream parameters, records the frame geometry and builds
 * the CBR information frame when one leads the stream. emit_tags writes the ID3v2 tag and that
 * frame and places the ID3v1 tag at the file's end. predicted_size and segment_layout read the
 * geometry and LAME's settings, so they depend on begin_stream having succeeded.
 */
#include "encoders/mp3/mp3_encoder.h"

#include <string>

#include "app/settings.h"
#include "encoders/mp3/info_frame.h"
#include "encoders/mp3/lame_setup.h"
#include "encoders/mp3/mp3_arithmetic.h"
#include "encoders/mp3/mp3_segment_layout.h"
#include "encoders/stream_format.h"
#include "logging/logger.h"
#include "transcode/buffer.h"

Mp3Encoder::Mp3Encoder(Buffer* buffer) : buffer(buffer) {
  Logging::Logger(Logging::DEBUG) << "LAME ready to initialize.";
  lame_handle.reset(lame_init());
  // After a failed lame_init nothing is tagged or configured, and every later call checks
  // usable().
  if (!usable()) return;

  add_text_tag(Software, "OLVEX");
  configure_lame(lame_handle.get());
}

int Mp3Encoder::begin_stream(uint64_t total_samples, int sample_rate, int channels) {
  if (!usable() || !stream_format_usable(sample_rate, channels)) return -1;
  lame_global_flags* gfp = lame_handle.get();
  // These three must precede lame_init_params, which fixes LAME's parameters from them.
  lame_set_num_samples(gfp, total_samples);
  lame_set_in_samplerate(gfp, sample_rate);
  lame_set_num_channels(gfp, channels);
  Logging::Logger(Logging::DEBUG) << "LAME partially initialized.";

  if (lame_init_params(gfp) == -1) {
    Logging::Logger(Logging::ERROR) << "lame_init_params failed.";
    return -1;
  }
  Logging::Logger(Logging::DEBUG) << "LAME initialized.";

  geometry = geometry_of(gfp);
  std::vector<uint8_t> lame_frame;
  // info stays empty when no information frame leads the stream or lame_info_frame fails, and then
  // info_frame_bytes is 0.
  if (leads_with_info_frame() && lame_info_frame(sample_rate, channels, lame_frame)) {
    info = info_frame(lame_frame, info_frame_stream(geometry, total_samples, sample_rate));
  }
  // Set after the frame is built, so the size prediction taken from geometry counts its bytes.
  geometry.info_frame_bytes = static_cast<int>(info.size());

  add_text_tag(Length, length_text(total_samples, sample_rate).c_str());
  return 0;
}

void Mp3Encoder::add_text_tag(int kind, const char* value) {
  if (usable()) tags.add_text_tag(kind, value);
}

void Mp3Encoder::add_picture(const char* mime_type, int picture_type, const char* description,
                             const uint8_t* data, int data_length) {
  if (usable()) tags.add_picture(mime_type, picture_type, description, data, data_length);
}

int Mp3Encoder::emit_tags(uint64_t known_size) {
  if (!usable() || !buffer) return -1;
  id3v2_size = tags.id3v2_size();
  // The tag is rendered to the size just measured. flush_stream later uses that size as the offset
  // of the VBR information frame.
  buffer->append(tags.render_id3v2(id3v2_size), true);
  // Complete before any audio exists, so the head of the file reads the same at any time.
  buffer->append(info, true);
  // The ID3v1 tag's 128 bytes end the file. For example, an output size of 5000000 places the tag
  // at 4999872.
  buffer->set_tail(tags.render_id3v1(),
                   output_size(known_size, id3v2_size, predicted_size()) - kId3v1Bytes);
  return 0;
}

uint64_t Mp3Encoder::predicted_size() {
  return usable() ? predicted_mp3_size(geometry, id3v2_size) : 0;
}

void Mp3Encoder::apply_gain(double decibels) {
  if (!usable()) return;
  Logging::Logger(Logging::DEBUG) << "LAME setting gain to " << decibels << ".";
  lame_set_scale(lame_handle.get(), gain_scale(decibels));
}

bool Mp3Encoder::wants_whole_file() {
  return settings.vbr != 0;
}

std::shared_ptr<const SegmentLayout> Mp3Encoder::segment_layout(uint64_t audio_start) {
  // Segments need CBR, whose frame lengths follow from the bitrate.
  if (!usable() || settings.vbr) return nullptr;
  lame_global_flags* gfp = lame_handle.get();
  // Where LAME resamples, a segment's first input sample would not fall on a frame's.
  if (lame_get_in_samplerate(gfp) != lame_get_out_samplerate(gfp)) return nullptr;
  Mp3SegmentLayout::Stream stream;
  stream.sample_rate = lame_get_out_samplerate(gfp);
  stream.channels = lame_get_num_channels(gfp);
  stream.samples_per_frame = lame_get_framesize(gfp);
  stream.bitrate = lame_get_brate(gfp);
  stream.frames = lame_get_totalframes(gfp);
  // Without a known frame count there is no layout.
  if (stream.frames <= 0) return nullptr;
  return std::make_shared<Mp3SegmentLayout>(stream, audio_start);
}
