/*
 * Parses a whole Ogg file held in memory with libogg. It records each page's sequence number,
 * granule position, flags and byte length, and the bytes of each packet, for the logical stream
 * whose serial number the first page carries. The result is marked clean only when neither the
 * sync layer nor the stream layer skipped anything and the pages add up to the file's length.
 */
#include "support/ogg_reader.h"

#include <ogg/ogg.h>

#include <cstring>

OggFile read_ogg(const std::vector<uint8_t>& file) {
  OggFile out;
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  char* area = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(area, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  bool started = false;
  bool skipped = false;
  size_t total = 0;
  ogg_page page;
  // A negative result means libogg skipped bytes to find the next page boundary, so the file can
  // no longer count as clean.
  for (int r; (r = ogg_sync_pageout(&sync, &page)) != 0;) {
    if (r < 0) {
      skipped = true;
      continue;
    }
    if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page)), started = true;
    const size_t length = static_cast<size_t>(page.header_len + page.body_len);
    total += length;
    out.pages.push_back({static_cast<uint32_t>(ogg_page_pageno(&page)), ogg_page_granulepos(&page),
                         ogg_page_bos(&page) != 0, ogg_page_eos(&page) != 0,
                         ogg_page_continued(&page) != 0, length});
    // A page whose serial number differs from the first page's is refused here, which also marks
    // the file unclean.
    if (ogg_stream_pagein(&stream, &page) != 0) skipped = true;
    ogg_packet packet;
    for (int p; (p = ogg_stream_packetout(&stream, &packet)) != 0;) {
      if (p < 0) {
        skipped = true;
        continue;
      }
      out.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
  }
  // Comparing total with the file size catches trailing bytes that never formed a whole page.
  out.clean = !skipped && total == file.size();
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}
