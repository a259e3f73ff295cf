#include "encoders/encoder.h"
#include "encoders/mp3/lame_setup.h"
#include "encoders/mp3/mp3_encoder.h"
#include "encoders/mp3/mp3_size_probe.h"
#include "encoders/opus/ogg_opus_encoder.h"
#include "encoders/opus/opus_setup.h"
#include "encoders/opus/opus_size_probe.h"

namespace {

// Each output format lives in a folder of its own (mp3/, opus/) and is one row here: the
// desttype that names it, its encoder, its size probe, its libraries and what it refuses.
// Another format is another folder and another row.
struct OutputFormat {
  const char* desttype;
  std::unique_ptr<Encoder> (*encoder)(Buffer* buffer);
  std::unique_ptr<SizeProbe> (*size_probe)();
  std::string (*libraries)();
  std::string (*settings_problem)();
};

template <typename T>
std::unique_ptr<Encoder> encoder_of(Buffer* buffer) {
  return std::make_unique<T>(buffer);
}

template <typename T>
std::unique_ptr<SizeProbe> probe_of() {
  return std::make_unique<T>();
}

std::string no_problem() {
  return {};
}

const OutputFormat kFormats[] = {
    {"mp3", encoder_of<Mp3Encoder>, probe_of<Mp3SizeProbe>, mp3_libraries, no_problem},
    {"opus", encoder_of<OggOpusEncoder>, probe_of<OpusSizeProbe>, opus_libraries,
     opus_settings_problem},
};

const OutputFormat* format_named(const std::string& desttype) {
  for (const OutputFormat& format : kFormats) {
    if (desttype == format.desttype) return &format;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Encoder> make_encoder(const std::string& desttype, Buffer* buffer) {
  const OutputFormat* format = format_named(desttype);
  return format ? format->encoder(buffer) : nullptr;
}

std::unique_ptr<SizeProbe> make_size_probe(const std::string& desttype) {
  const OutputFormat* format = format_named(desttype);
  return format ? format->size_probe() : nullptr;
}

std::string encoder_libraries(const std::string& desttype) {
  // Also for a desttype start-up refuses: the text the fingerprint always had.
  const OutputFormat* format = format_named(desttype);
  return (format ? format : &kFormats[0])->libraries();
}

std::string encoder_settings_problem(const std::string& desttype) {
  const OutputFormat* format = format_named(desttype);
  return format ? format->settings_problem() : std::string();
}
