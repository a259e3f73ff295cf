#pragma once

#include <cstdint>

class Encoder;

// Hands `count` samples of silence on each of `channels` channels to encoder, in pieces of a
// bounded size. 0 done, -1 when the encoder fails.
int encode_silence(Encoder& encoder, int channels, uint64_t count, int bits_per_sample);
