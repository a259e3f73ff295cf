/*
 * Adapts OpusAudio to a segment: the run comes from the layout's encoding start, first kept frame
 * and end frame. begin_stream checks the source against the stream and makes the OpusAudio;
 * encode_samples and flush_stream pass on to add and finish. bytes is an empty vector until
 * begin_stream has succeeded.
 */
#include "encoders/opus/opus_segment_encoder.h"

#include "logging/logger.h"

OpusSegmentEncoder::OpusSegmentEncoder(const OpusSegmentLayout& layout, int segment)
    : stream(layout.stream),
      run{layout.encoding_start(segment), layout.first_frame(segment), layout.end_frame(segment)} {}

std::vector<uint8_t>& OpusSegmentEncoder::bytes() {
  return audio ? audio->pages() : none;
}

int OpusSegmentEncoder::begin_stream(uint64_t total_samples, int sample_rate, int channels) {
  // A later begin_stream keeps the existing OpusAudio and its state.
  if (audio) return 0;  // a second decoder, opened to decode from the start
  if (total_samples != stream.source_samples || sample_rate != stream.input_rate ||
      channels != stream.channels) {
    Logging::Logger(Logging::ERROR) << "The source no longer has the stream's parameters.";
    return -1;
  }
  audio = std::make_unique<OpusAudio>(stream, run);
  return audio->usable() ? 0 : -1;
}

int OpusSegmentEncoder::encode_samples(const int32_t* const* channels, int count,
                                       int bits_per_sample) {
  if (!audio || count < 0) return -1;
  // Only the samples from index first on are passed to add.
  const int first = drop_skipped(count);
  return audio->add(channels, first, count - first, bits_per_sample);
}

int OpusSegmentEncoder::flush_stream() {
  if (!audio) return -1;
  return audio->finish();
}
