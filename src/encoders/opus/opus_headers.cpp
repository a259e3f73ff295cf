/*
 * Builds the Ogg pages before the audio and the Q7.8 output gain. OpusHead goes alone on a page
 * flagged first; the OpusTags packet is split across pages of at most 255 lacing values, with
 * sequence numbers from 1 on.
 */
#include "encoders/opus/opus_headers.h"

#include <algorithm>
#include <cmath>

#include "encoders/opus/little_endian.h"
#include "encoders/opus/ogg_page.h"

namespace {

std::vector<uint8_t> head_packet(const OpusStream& stream) {
  // Magic and version 1, then channels, pre-skip, input rate and gain, all little-endian.
  std::vector<uint8_t> packet = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1};
  packet.push_back(static_cast<uint8_t>(stream.channels));
  append_le(packet, static_cast<uint64_t>(stream.pre_skip), 2);
  append_le(packet, static_cast<uint64_t>(stream.input_rate), 4);
  append_le(packet, static_cast<uint16_t>(stream.output_gain), 2);
  packet.push_back(0);  // mapping family 0: mono or stereo, no channel table
  return packet;
}

}  // namespace

std::vector<uint8_t> opus_header_pages(const OpusStream& stream,
                                       std::span<const uint8_t> tags_packet) {
  std::vector<uint8_t> out;
  out.reserve(stream.head_bytes());
  OggPageHeader header;
  header.serial = OpusStream::kSerial;
  header.flags = OggPageHeader::kFirst;
  header.granule = 0;
  header.sequence = 0;
  const std::vector<uint8_t> head = head_packet(stream);
  std::vector<uint8_t> lacing;
  append_lacing(lacing, head.size());
  append_ogg_page(out, header, lacing, head);

  lacing.clear();
  append_lacing(lacing, tags_packet.size());
  size_t value = 0;
  size_t byte = 0;
  // Each page takes up to 255 lacing values and the bytes they sum to; 275 values give two pages
  // of 255 and 20. Pages after the first continue the packet, and only the one that ends it has
  // granule 0.
  for (uint32_t page = 0; value < lacing.size(); ++page) {
    const size_t values = std::min<size_t>(255, lacing.size() - value);
    size_t body = 0;
    for (size_t i = value; i < value + values; ++i) body += lacing[i];
    const bool ends_packet = value + values == lacing.size();
    header.flags = page == 0 ? 0 : OggPageHeader::kContinued;
    header.granule = ends_packet ? 0 : OggPageHeader::kNoGranule;
    header.sequence = 1 + page;
    append_ogg_page(out, header, std::span(lacing).subspan(value, values),
                    tags_packet.subspan(byte, body));
    value += values;
    byte += body;
  }
  return out;
}

int16_t output_gain_q8(double decibels) {
  // Rounded to 1/256 dB steps and clamped to int16: -3 dB becomes -768.
  const double q8 = std::round(decibels * 256.0);
  return static_cast<int16_t>(std::clamp(q8, -32768.0, 32767.0));
}
