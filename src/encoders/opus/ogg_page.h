#pragma once

#include <cstdint>
#include <span>
#include <vector>

// What an Ogg page's header says besides its segment table.
struct OggPageHeader {
  static constexpr uint8_t kContinued = 0x01;
  static constexpr uint8_t kFirst = 0x02;
  static constexpr uint8_t kLast = 0x04;
  // The granule position of a page on which no packet ends.
  static constexpr uint64_t kNoGranule = ~uint64_t{0};

  uint8_t flags = 0;
  uint64_t granule = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
};

// The fixed part of a page header; a page is this, one byte per segment, and the body.
constexpr uint64_t kOggPageHeaderBytes = 27;

// Appends one page whose body is body, cut into segments of the lengths lacing gives (at
// most 255 of them), with its CRC.
void append_ogg_page(std::vector<uint8_t>& out, const OggPageHeader& header,
                     std::span<const uint8_t> lacing, std::span<const uint8_t> body);

// The lacing values of a packet of length bytes: 255s and a last value below 255.
void append_lacing(std::vector<uint8_t>& lacing, uint64_t length);
