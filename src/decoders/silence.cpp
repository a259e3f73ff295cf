/*
 * Feeds zero samples to an encoder in pieces of at most 4608 frames, with every channel pointing
 * at the same zero buffer.
 */
#include "decoders/silence.h"

#include <algorithm>
#include <vector>

#include "encoders/encoder.h"

int encode_silence(Encoder& encoder, int channels, uint64_t count, int bits_per_sample) {
  constexpr uint64_t kPiece = 4608;
  const std::vector<int32_t> zeros(static_cast<size_t>(std::min(count, kPiece)), 0);
  // At least one pointer, even when channels is 0 or less.
  std::vector<const int32_t*> pointers(static_cast<size_t>(std::max(channels, 1)), zeros.data());
  while (count > 0) {
    const uint64_t n = std::min(count, kPiece);
    if (encoder.encode_samples(pointers.data(), static_cast<int>(n), bits_per_sample) == -1) {
      return -1;
    }
    count -= n;
  }
  return 0;
}
