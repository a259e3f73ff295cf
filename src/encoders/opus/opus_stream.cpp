/*
 * Computes a stream's layout from counts alone. Every packet has the same length, so page sizes,
 * byte offsets, granule positions and sequence numbers follow from frame and page numbers without
 * encoding anything.
 */
#include "encoders/opus/opus_stream.h"

#include "encoders/opus/ogg_page.h"

namespace {

// A page may hold 255 segments; a second of packets keeps pages as opusenc's are, and seeking
// as fine as that.
constexpr int kPacketsPerSecond = kOpusRate / kFrameSamples;
// A layout needing this many frames or more is refused.
constexpr int64_t kMostFrames = int64_t{1} << 31;

uint64_t lacing_values(uint64_t packet_bytes) {
  // A packet takes one value per 255 bytes plus a final short one: 160 bytes need 1, 255 need 2
  // (255 and 0), and 1275 need 6.
  return packet_bytes / 255 + 1;
}

// Header, one lacing run per packet, then the packets' bytes.
uint64_t page_bytes(const OpusStream& s, int64_t packets) {
  const uint64_t n = static_cast<uint64_t>(packets);
  return kOggPageHeaderBytes + n * lacing_values(static_cast<uint64_t>(s.packet_bytes)) +
         n * static_cast<uint64_t>(s.packet_bytes);
}

}  // namespace

uint64_t samples_at_opus_rate(uint64_t source_samples, int input_rate) {
  if (input_rate <= 0) return 0;
  const uint64_t rate = static_cast<uint64_t>(input_rate);
  // Split so that the product cannot overflow.
  return source_samples / rate * kOpusRate + source_samples % rate * kOpusRate / rate;
}

bool lay_out_opus_stream(uint64_t source_samples, int input_rate, int channels, int pre_skip,
                         int packet_bytes, OpusStream& out) {
  if (input_rate <= 0 || channels < 1 || channels > 2 || packet_bytes <= 0 || pre_skip < 0) {
    return false;
  }
  OpusStream s;
  s.channels = channels;
  s.input_rate = input_rate;
  s.source_samples = source_samples;
  s.samples = samples_at_opus_rate(source_samples, input_rate);
  s.pre_skip = pre_skip;
  s.packet_bytes = packet_bytes;
  const uint64_t per_packet = lacing_values(static_cast<uint64_t>(packet_bytes));
  // A second of packets when their lacing fits in 255 values, otherwise as many as fit: at 6
  // values per packet, 255 / 6 = 42.
  s.packets_per_page = static_cast<int>(per_packet * kPacketsPerSecond <= 255 ? kPacketsPerSecond
                                                                              : 255 / per_packet);
  // Frames cover the samples plus the pre-skip, rounded up to a whole frame.
  const uint64_t frames =
      (s.samples + static_cast<uint64_t>(pre_skip) + kFrameSamples - 1) / kFrameSamples;
  if (frames >= static_cast<uint64_t>(kMostFrames)) return false;
  s.frames = static_cast<int64_t>(frames);
  out = s;
  return true;
}

int64_t OpusStream::tags_pages() const {
  const uint64_t values = lacing_values(tags_bytes);
  return static_cast<int64_t>((values + 254) / 255);
}

uint64_t OpusStream::head_bytes() const {
  // The head page has one lacing value; tags pages each add a header, and all lacing values and
  // tag bytes are counted once.
  const uint64_t head_page = kOggPageHeaderBytes + 1 + kHeadPacketBytes;
  return head_page + static_cast<uint64_t>(tags_pages()) * kOggPageHeaderBytes +
         lacing_values(tags_bytes) + tags_bytes;
}

uint64_t OpusStream::audio_bytes_before(int64_t frame) const {
  // Whole pages, then one shorter page for a remainder.
  if (packets_per_page <= 0 || frame <= 0) return 0;
  const int64_t whole = frame / packets_per_page;
  const int64_t rest = frame % packets_per_page;
  return static_cast<uint64_t>(whole) * page_bytes(*this, packets_per_page) +
         (rest > 0 ? page_bytes(*this, rest) : 0);
}

int64_t OpusStream::audio_pages() const {
  if (packets_per_page <= 0) return 0;
  return (frames + packets_per_page - 1) / packets_per_page;
}

uint32_t OpusStream::sequence_of(int64_t page) const {
  // Sequence 0 is the head page, and the tags pages come next.
  return static_cast<uint32_t>(1 + tags_pages() + page);
}

uint64_t OpusStream::granule_of(int64_t page) const {
  // The last page's granule is the pre-skip plus the true sample count, which trims the padding;
  // earlier pages count every frame through their last one.
  if (page + 1 >= audio_pages()) return static_cast<uint64_t>(pre_skip) + samples;
  return static_cast<uint64_t>(page + 1) * static_cast<uint64_t>(packets_per_page) * kFrameSamples;
}
