/*
 * Writes Ogg pages by hand. append_ogg_page lays out the 27-byte header, the segment table and the
 * body in place, then has libogg set the CRC over exactly those bytes. append_lacing builds the
 * segment table a packet needs.
 */
#include "encoders/opus/ogg_page.h"

#include <ogg/ogg.h>

#include "encoders/opus/little_endian.h"

void append_ogg_page(std::vector<uint8_t>& out, const OggPageHeader& header,
                     std::span<const uint8_t> lacing, std::span<const uint8_t> body) {
  const size_t start = out.size();
  const size_t header_bytes = kOggPageHeaderBytes + lacing.size();
  out.resize(start + header_bytes);
  uint8_t* h = out.data() + start;
  h[0] = 'O';
  h[1] = 'g';
  h[2] = 'g';
  h[3] = 'S';
  h[4] = 0;  // version
  h[5] = header.flags;
  store_le(h + 6, header.granule, 8);
  store_le(h + 14, header.serial, 4);
  store_le(h + 18, header.sequence, 4);
  store_le(h + 22, 0, 4);  // the CRC, computed over the page with these bytes zero
  h[26] = static_cast<uint8_t>(lacing.size());
  for (size_t i = 0; i < lacing.size(); ++i) h[kOggPageHeaderBytes + i] = lacing[i];
  out.insert(out.end(), body.begin(), body.end());

  // The pointers are taken after the insert, which may have moved the vector's storage.
  ogg_page page;
  page.header = out.data() + start;
  page.header_len = static_cast<long>(header_bytes);
  page.body = out.data() + start + header_bytes;
  page.body_len = static_cast<long>(body.size());
  ogg_page_checksum_set(&page);
}

void append_lacing(std::vector<uint8_t>& lacing, uint64_t length) {
  for (uint64_t i = 0; i < length / 255; ++i) lacing.push_back(255);
  // For example, 600 bytes give 255, 255, 90, and 510 give 255, 255, 0. A length that is a
  // multiple of 255 ends with a 0, so the packet is seen to end.
  lacing.push_back(static_cast<uint8_t>(length % 255));
}
