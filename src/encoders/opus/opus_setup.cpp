/*
 * Makes libopus encoders from the settings and lays out streams. For each bitrate, quality and
 * channel count it measures once, with a fresh encoder and one silent frame, the pre-skip and the
 * packet length that every hard-CBR frame has, and caches them under a mutex. opus_stream_for uses
 * those figures to lay out a stream, and the remaining functions report library versions and
 * settings the Opus output cannot take.
 */
#include "encoders/opus/opus_setup.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "app/settings.h"
#include "encoders/stream_format.h"
#include "logging/logger.h"

namespace {

// libopus's range for one 20 ms packet.
constexpr int kLowestKbps = 6;
constexpr int kHighestKbps = 510;
constexpr int kLargestPacket = 1275;

struct PacketFigures {
  int pre_skip = 0;
  int packet_bytes = 0;
};

// Measured once per setting and channel count: a fresh encoder's lookahead, and the length
// of the packet it makes of a frame (every one has it under hard CBR).
bool measure_packet_figures(int channels, PacketFigures& out) {
  // A fresh encoder as every output uses, so its figures match the real encoders'.
  OpusEncoderHandle encoder = make_libopus_encoder(channels);
  if (!encoder) return false;
  opus_int32 lookahead = 0;
  // The encoder's lookahead becomes the stream's pre-skip.
  if (opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK) return false;
  const std::vector<float> silence(static_cast<size_t>(kFrameSamples * channels), 0.0f);
  std::vector<unsigned char> packet(kLargestPacket + 1);
  const opus_int32 n = opus_encode_float(encoder.get(), silence.data(), kFrameSamples,
                                         packet.data(), kLargestPacket);
  if (n <= 0) return false;
  out.pre_skip = lookahead;
  out.packet_bytes = n;
  return true;
}

bool packet_figures(int channels, PacketFigures& out) {
  static std::mutex mutex;
  static std::map<std::tuple<int, int, int>, PacketFigures> known;
  // vbr is not part of the key; opus_settings_problem rejects it for Opus outputs.
  const auto key = std::make_tuple(settings.bitrate, settings.quality, channels);
  // Held during measurement too, so each key is measured once even by concurrent callers.
  std::lock_guard lock(mutex);
  const auto found = known.find(key);
  if (found != known.end()) {
    out = found->second;
    return true;
  }
  if (!measure_packet_figures(channels, out)) {
    Logging::Logger(Logging::ERROR) << "libopus could not be set up for " << channels
                                    << " channels at " << settings.bitrate << " kbit/s.";
    return false;
  }
  // Only successes are cached; a failed measurement is tried again on the next call.
  known.emplace(key, out);
  return true;
}

}  // namespace

int opus_complexity() {
  // Quality 0 gives complexity 10 and quality 9 gives 1.
  return 10 - settings.quality;
}

OpusEncoderHandle make_libopus_encoder(int channels) {
  int error = OPUS_OK;
  OpusEncoderHandle encoder(
      opus_encoder_create(kOpusRate, channels, OPUS_APPLICATION_AUDIO, &error));
  if (!encoder || error != OPUS_OK) {
    Logging::Logger(Logging::ERROR) << "opus_encoder_create failed: " << opus_strerror(error);
    return nullptr;
  }
  OpusEncoder* e = encoder.get();
  // Bitrate in kbit/s times 1000; VBR off for constant-length packets; frames fixed at 20 ms to
  // match kFrameSamples per packet.
  if (opus_encoder_ctl(e, OPUS_SET_BITRATE(settings.bitrate * 1000)) != OPUS_OK ||
      opus_encoder_ctl(e, OPUS_SET_VBR(0)) != OPUS_OK ||
      opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(opus_complexity())) != OPUS_OK ||
      opus_encoder_ctl(e, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS)) != OPUS_OK) {
    Logging::Logger(Logging::ERROR) << "libopus refused the encoding settings.";
    return nullptr;
  }
  return encoder;
}

bool opus_stream_for(uint64_t source_samples, int input_rate, int channels, OpusStream& out) {
  // Checks the format first, then measures the figures, then lays out the stream.
  if (!stream_format_usable(input_rate, channels)) return false;
  PacketFigures figures;
  if (!packet_figures(channels, figures)) return false;
  if (!lay_out_opus_stream(source_samples, input_rate, channels, figures.pre_skip,
                           figures.packet_bytes, out)) {
    Logging::Logger(Logging::ERROR) << "No Opus stream can hold " << source_samples << " samples.";
    return false;
  }
  return true;
}

std::string opus_libraries() {
  // Starts with ';' so it can be appended to the fingerprint string.
  return std::string(";opus=") + opus_get_version_string() +
         ",swr=" + std::to_string(swresample_version());
}

std::string opus_settings_problem() {
  if (settings.vbr) {
    return "--vbr is not available with --desttype=opus: Opus outputs are made at a constant "
           "bitrate";
  }
  if (settings.bitrate < kLowestKbps || settings.bitrate > kHighestKbps) {
    return "Invalid Opus bitrate: " + std::to_string(settings.bitrate) + " (6 to 510 kbit/s)";
  }
  return {};
}
