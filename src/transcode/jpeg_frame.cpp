#include "transcode/jpeg_frame.h"

namespace {

constexpr uint8_t kSof0 = 0xc0;

// SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool is_frame_marker(uint8_t marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// Markers that stand alone, without a length: TEM and RST0..RST7.
bool stands_alone(uint8_t marker) {
  return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7);
}

}  // namespace

std::optional<JpegFrame> read_jpeg_frame(const uint8_t* data, size_t size) {
  if (size < 4 || data[0] != 0xff || data[1] != 0xd8) return std::nullopt;
  size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xff) return std::nullopt;
    const uint8_t marker = data[at + 1];
    // Any number of 0xff may pad before a marker.
    if (marker == 0xff) {
      ++at;
      continue;
    }
    if (stands_alone(marker)) {
      at += 2;
      continue;
    }
    // The frame header comes before the first scan; an image without one is damaged.
    if (marker == 0xda || marker == 0xd9) return std::nullopt;
    const size_t length = size_t{data[at + 2]} << 8 | data[at + 3];
    if (length < 2 || at + 2 + length > size) return std::nullopt;
    if (is_frame_marker(marker)) {
      // Length, precision, height, width.
      if (length < 8) return std::nullopt;
      JpegFrame frame;
      frame.baseline = marker == kSof0;
      frame.height = data[at + 5] << 8 | data[at + 6];
      frame.width = data[at + 7] << 8 | data[at + 8];
      return frame;
    }
    at += 2 + length;
  }
  return std::nullopt;
}
