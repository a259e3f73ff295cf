#include "encoders/encoder.h"
#include "encoders/mp3/mp3_encoder.h"
#include "encoders/mp3/mp3_size_probe.h"

// Each output format is one desttype here: its encoder, its size probe, and what it refuses.
namespace {

constexpr const char* kMp3 = "mp3";

}  // namespace

std::unique_ptr<Encoder> make_encoder(const std::string& desttype, Buffer* buffer) {
  if (desttype == kMp3) return std::make_unique<Mp3Encoder>(buffer);
  return nullptr;
}

std::unique_ptr<SizeProbe> make_size_probe(const std::string& desttype) {
  if (desttype == kMp3) return std::make_unique<Mp3SizeProbe>();
  return nullptr;
}

std::string encoder_settings_problem(const std::string& desttype) {
  (void)desttype;
  return {};
}
