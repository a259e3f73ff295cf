#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoders/opus/opus_stream.h"

// The pages before the audio: OpusHead alone on the first page, then the OpusTags packet
// (tags_packet, whose length stream.tags_bytes gives) on as many pages as it needs, the last of
// them ending with it. stream.head_bytes() long.
std::vector<uint8_t> opus_header_pages(const OpusStream& stream,
                                       std::span<const uint8_t> tags_packet);

// A gain in decibels as OpusHead's output gain carries it (Q7.8), clamped to its range.
int16_t output_gain_q8(double decibels);
