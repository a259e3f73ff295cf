/*
 * Checks each picture passed on to the target. A baseline JPEG no larger than longest on either
 * side passes through as it is. Any other is re-encoded through scaled_cover, and one that cannot
 * be scaled is dropped.
 */
#include "transcode/cover_size_filter.h"

#include <algorithm>

#include "transcode/jpeg_frame.h"
#include "transcode/scaled_covers.h"

void CoverSizeFilter::add_picture(const char* mime_type, int picture_type, const char* description,
                                  const uint8_t* data, int data_length) {
  // With no bytes there is nothing to inspect, so the call goes on unchanged.
  if (data == nullptr || data_length <= 0) {
    target.add_picture(mime_type, picture_type, description, data, data_length);
    return;
  }
  const size_t size = static_cast<size_t>(data_length);
  if (auto frame = read_jpeg_frame(data, size);
      frame && frame->baseline && std::max(frame->width, frame->height) <= longest) {
    // The type is set to image/jpeg whatever the caller said, since the bytes have just been
    // parsed as a JPEG frame.
    target.add_picture("image/jpeg", picture_type, description, data, data_length);
    return;
  }
  auto jpeg = scaled_cover(data, size, longest, source_path);
  if (!jpeg) return;
  target.add_picture("image/jpeg", picture_type, description, jpeg->data(),
                     static_cast<int>(jpeg->size()));
}
