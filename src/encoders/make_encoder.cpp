#include "encoders/encoder.h"
#include "encoders/mp3/lame_setup.h"
#include "encoders/mp3/mp3_encoder.h"
#include "encoders/mp3/mp3_size_probe.h"
#include "encoders/opus/ogg_opus_encoder.h"
#include "encoders/opus/opus_setup.h"
#include "encoders/opus/opus_size_probe.h"

// Each output format lives in a folder of its own (mp3/, opus/) and is one desttype here: its
// encoder, its size probe, its libraries and what it refuses. Another format goes the same way.
namespace {

constexpr const char* kMp3 = "mp3";
constexpr const char* kOpus = "opus";

}  // namespace

std::unique_ptr<Encoder> make_encoder(const std::string& desttype, Buffer* buffer) {
  if (desttype == kMp3) return std::make_unique<Mp3Encoder>(buffer);
  if (desttype == kOpus) return std::make_unique<OggOpusEncoder>(buffer);
  return nullptr;
}

std::unique_ptr<SizeProbe> make_size_probe(const std::string& desttype) {
  if (desttype == kMp3) return std::make_unique<Mp3SizeProbe>();
  if (desttype == kOpus) return std::make_unique<OpusSizeProbe>();
  return nullptr;
}

std::string encoder_libraries(const std::string& desttype) {
  if (desttype == kOpus) return opus_libraries();
  // Also for a desttype start-up refuses: the text the fingerprint always had.
  return mp3_libraries();
}

std::string encoder_settings_problem(const std::string& desttype) {
  if (desttype == kOpus) return opus_settings_problem();
  return {};
}
