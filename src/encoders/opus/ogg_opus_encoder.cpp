/*
 * Drives one continuous Ogg Opus encoding into the Buffer. begin_stream fixes the OpusStream, and
 * emit_tags writes the header pages and fixes the file's end from the stream's total size.
 * encode_samples and flush_stream then move audio pages into the Buffer as OpusAudio makes them.
 * segment_layout hands the same stream to an OpusSegmentLayout once the tags are written.
 */
#include "encoders/opus/ogg_opus_encoder.h"

#include "encoders/opus/opus_headers.h"
#include "encoders/opus/opus_segment_layout.h"
#include "encoders/opus/opus_setup.h"
#include "logging/logger.h"
#include "transcode/buffer.h"

int OggOpusEncoder::begin_stream(uint64_t total_samples, int sample_rate, int channels) {
  // opus_stream_for rewrites the whole stream, so a gain applied before begin_stream is saved and
  // put back.
  const int16_t gain = stream.output_gain;
  if (!opus_stream_for(total_samples, sample_rate, channels, stream)) return -1;
  stream.output_gain = gain;
  began = true;
  return 0;
}

void OggOpusEncoder::apply_gain(double decibels) {
  Logging::Logger(Logging::DEBUG) << "Opus output gain " << decibels << " dB.";
  stream.output_gain = output_gain_q8(decibels);
}

// The size is always the layout's: a remembered one cannot differ from it.
int OggOpusEncoder::emit_tags(uint64_t) {
  if (!began || !buffer) return -1;
  const std::vector<uint8_t> packet = comments.render();
  // Recorded before the header pages are laid out, so they count the packet as rendered.
  stream.tags_bytes = packet.size();
  // A packet of another length than measured would not match the sizes the stream's layout was
  // reckoned with.
  if (packet.size() != comments.packet_size()) {
    Logging::Logger(Logging::ERROR) << "The OpusTags packet is not the length measured.";
    return -1;
  }
  buffer->append(opus_header_pages(stream, packet), true);
  // An empty tail at the total size fixes where the file ends.
  buffer->set_tail({}, stream.total_bytes());
  tagged = true;
  return 0;
}

OpusAudio& OggOpusEncoder::whole_stream() {
  // Made with the first samples: an output made in segments never needs it.
  if (!audio) audio = std::make_unique<OpusAudio>(stream, OpusAudio::Run{0, 0, stream.frames});
  return *audio;
}

int OggOpusEncoder::take_pages() {
  std::vector<uint8_t>& pages = audio->pages();
  const int n = static_cast<int>(pages.size());
  // Appended without extending, as with the MP3 audio.
  buffer->append(pages, false);
  pages.clear();
  return n;
}

int OggOpusEncoder::encode_samples(const int32_t* const* channels, int count, int bits_per_sample) {
  if (!tagged) return -1;
  if (whole_stream().add(channels, 0, count, bits_per_sample) == -1) return -1;
  take_pages();
  return 0;
}

int OggOpusEncoder::flush_stream() {
  if (!tagged) return -1;
  if (whole_stream().finish() == -1) return -1;
  const int n = take_pages();
  // The count of bytes in the final pages.
  buffer->fit_head_to_tail();
  return n;
}

std::shared_ptr<const SegmentLayout> OggOpusEncoder::segment_layout(uint64_t audio_start) {
  // Only when the audio starts right after this stream's header pages.
  if (!tagged || audio_start != stream.head_bytes()) return nullptr;
  return std::make_shared<OpusSegmentLayout>(stream, audio_start);
}
