#pragma once

#include <opus.h>

#include <cstdint>
#include <memory>
#include <string>

#include "encoders/opus/opus_stream.h"

struct OpusEncoderCloser {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};
using OpusEncoderHandle = std::unique_ptr<OpusEncoder, OpusEncoderCloser>;

// A libopus encoder as every Opus output is made, from the settings: 48 kHz, hard CBR at the
// bitrate setting, complexity from the quality setting. Null (logged) on failure.
OpusEncoderHandle make_libopus_encoder(int channels);

// --quality 0 (slowest) to 9 (fastest) as libopus's complexity 10 to 1.
int opus_complexity();

// The stream of an Opus output for a source of these parameters under the current settings,
// with no tags yet; false (logged) where it cannot be made.
bool opus_stream_for(uint64_t source_samples, int input_rate, int channels, OpusStream& out);

// libopus's version, and libswresample's, which resamples sources to 48 kHz: for the output
// fingerprint.
std::string opus_libraries();

// Why the settings cannot make Opus outputs, in one line; empty when they can.
std::string opus_settings_problem();
