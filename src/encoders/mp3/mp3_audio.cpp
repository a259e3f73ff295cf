/*
 * Feeds decoded audio through LAME into the output Buffer. encode_samples scales each block and
 * appends what LAME returns. flush_stream drains LAME and fits the Buffer's head and tail to each
 * other. For VBR it then writes LAME's information frame at id3v2_size, the offset emit_tags
 * recorded, so it relies on begin_stream and emit_tags having run.
 */
#include <climits>
#include <vector>

#include "app/settings.h"
#include "encoders/mp3/lame_setup.h"
#include "encoders/mp3/mp3_arithmetic.h"
#include "encoders/mp3/mp3_encoder.h"
#include "transcode/buffer.h"

int Mp3Encoder::encode_samples(const int32_t* const* channels, int count, int bits_per_sample) {
  if (!usable() || !buffer || count < 0 || !channels || !channels[0]) return -1;
  if (bits_per_sample < 1 || bits_per_sample > 32) return -1;
  if (count == 0) return 0;
  // The area is 1.25 bytes per sample plus kFlushArea. For example, 1152 samples need 1440 + 7200
  // = 8640 bytes.
  const size_t area_size = size_t{5} * static_cast<size_t>(count) / 4 + kFlushArea;
  // LAME takes the area's size as an int.
  if (area_size > INT_MAX) return -1;

  const bool stereo = lame_get_num_channels(lame_handle.get()) >= 2;
  if (stereo && !channels[1]) return -1;
  std::vector<int> left, right;
  scale_channels(channels, 0, count, bits_per_sample, stereo, left, right);

  std::vector<uint8_t> area(area_size, 0);
  const int r = lame_encode_buffer_int(lame_handle.get(), left.data(), right.data(), count,
                                       area.data(), static_cast<int>(area_size));
  if (r < 0) return -1;
  // Not extending: bytes that would reach the ID3v1 tag's place are dropped.
  buffer->append(std::span(area.data(), static_cast<size_t>(r)), false);
  return 0;
}

int Mp3Encoder::flush_stream() {
  if (!usable() || !buffer) return -1;
  std::vector<uint8_t> area(kFlushArea, 0);
  const int r = lame_encode_flush(lame_handle.get(), area.data(), static_cast<int>(area.size()));
  if (r < 0) return -1;

  // With a nonzero stat cache size the flush may extend the file, and the tail moves to where the
  // audio ended. Otherwise the size announced with the tags stands, and the head is fitted to it.
  const bool exact_size = settings.statcachesize != 0;
  buffer->append(std::span(area.data(), static_cast<size_t>(r)), exact_size);
  if (exact_size) {
    buffer->fit_tail_to_head();
  } else {
    buffer->fit_head_to_tail();  // keep the size announced with the tags
  }

  if (settings.vbr) {
    std::vector<uint8_t> info(kInfoFrameArea, 0);
    const size_t n = lame_get_lametag_frame(lame_handle.get(), info.data(), info.size());
    // A length beyond the area means the frame was not written into it, which counts as failure.
    if (n > info.size()) return -1;
    // The stream's first frame is LAME's placeholder of the same length.
    buffer->overwrite_at(std::span(info.data(), n), id3v2_size);
  }
  // The flushed byte count, without the information frame written over the placeholder.
  return r;
}
