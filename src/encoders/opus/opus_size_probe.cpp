/*
 * Computes an output's size without encoding: begin_stream lays out the stream, and emit_tags adds
 * the measured OpusTags length before taking the total.
 */
#include "encoders/opus/opus_size_probe.h"

#include "encoders/opus/opus_setup.h"

int OpusSizeProbe::begin_stream(uint64_t total_samples, int sample_rate, int channels) {
  began = opus_stream_for(total_samples, sample_rate, channels, stream);
  return began ? 0 : -1;
}

int OpusSizeProbe::emit_tags(uint64_t) {
  if (!began) return -1;
  stream.tags_bytes = comments.packet_size();
  size = stream.total_bytes();
  return 0;
}
