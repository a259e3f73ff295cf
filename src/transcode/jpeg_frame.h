#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// What a JPEG's frame header (SOFn) states: its coding and its size.
struct JpegFrame {
  bool baseline = false;  // SOF0: sequential DCT, Huffman, 8 bits
  int width = 0;
  int height = 0;
};

// The frame of the JPEG in data, found by walking its markers from SOI; nullopt for data
// that is no JPEG or ends before its frame header.
std::optional<JpegFrame> read_jpeg_frame(const uint8_t* data, size_t size);
