/*
 * Mirrors the Mp3Encoder's calls to reach the same file size without LAME. begin_stream gets the
 * frame geometry from lame_geometry, and the tags are collected as the encoder collects them.
 * emit_tags measures the ID3v2 tag and picks the size with the same output_size rule whose result
 * ends the encoder's file at its ID3v1 tag.
 */
#include "encoders/mp3/mp3_size_probe.h"

#include "app/settings.h"
#include "encoders/mp3/lame_setup.h"
#include "encoders/mp3/mp3_arithmetic.h"
#include "encoders/stream_format.h"
#include "encoders/tag_kind.h"

Mp3SizeProbe::Mp3SizeProbe() {
  // The same Software tag as the encoder's, so both measure the same ID3v2 size.
  add_text_tag(Software, "OLVEX");
}

int Mp3SizeProbe::begin_stream(uint64_t total_samples, int sample_rate, int channels) {
  if (!tags.usable() || !stream_format_usable(sample_rate, channels)) return -1;
  if (!lame_geometry(total_samples, sample_rate, channels, geometry)) return -1;
  add_text_tag(Length, length_text(total_samples, sample_rate).c_str());
  return 0;
}

void Mp3SizeProbe::add_text_tag(int kind, const char* value) {
  tags.add_text_tag(kind, value);
}

void Mp3SizeProbe::add_picture(const char* mime_type, int picture_type, const char* description,
                               const uint8_t* data, int data_length) {
  tags.add_picture(mime_type, picture_type, description, data, data_length);
}

int Mp3SizeProbe::emit_tags(uint64_t known_size) {
  if (!tags.usable()) return -1;
  id3v2_size = tags.id3v2_size();
  // The :: names the free function, which the member output_size() would otherwise hide.
  size = ::output_size(known_size, id3v2_size, predicted_size());
  return 0;
}

uint64_t Mp3SizeProbe::predicted_size() {
  return predicted_mp3_size(geometry, id3v2_size);
}

bool Mp3SizeProbe::wants_whole_file() {
  return settings.vbr != 0;
}
