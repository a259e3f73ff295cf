#include "encoders/stream_format.h"

#include "logging/logger.h"

bool stream_format_usable(int sample_rate, int channels) {
  // Lengths are divided by the rate, so a stream without one cannot be encoded. Above
  // the highest rate audio is recorded at, the rate is a damaged header's: an encoder would
  // take thousands of input samples for each one it encodes.
  constexpr int kHighestRate = 768000;
  if (sample_rate <= 0 || sample_rate > kHighestRate) {
    Logging::Logger(Logging::ERROR) << "Invalid sample rate " << sample_rate << ".";
    return false;
  }
  // Decoders mix more channels down; more here would be read as channels that are not there.
  if (channels < 1 || channels > 2) {
    Logging::Logger(Logging::ERROR) << "Unsupported channel count " << channels << ".";
    return false;
  }
  return true;
}
