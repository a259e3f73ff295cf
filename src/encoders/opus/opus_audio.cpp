/*
 * Encodes one run of an Opus stream's frames into Ogg pages. add turns integer samples into
 * interleaved floats and passes them through resample when the source is not at 48 kHz. take drops
 * the resampler's warm-up outputs, stops at the stream's last sample and fills whole frames.
 * encode_frame encodes each full frame, pads its packet to the stream's fixed length and, past the
 * pre-roll, gathers packets until emit_page writes a page. finish drains the resampler and pads
 * with silence until the run is complete; once failed is set, add and finish return -1.
 */
#include "encoders/opus/opus_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <numeric>

#include "encoders/opus/ogg_page.h"
#include "logging/logger.h"

namespace {

// The most bytes opus_encode_float may write into packet, which holds one byte more.
constexpr int kLargestPacket = 1275;
// Source samples a resampler is started ahead of the first output it must get right: well past
// its filter's reach, which is a few dozen samples at any rate.
constexpr uint64_t kResamplerLead = 1024;

// Input and output samples of one cycle of the rate ratio: a resampler started on a cycle's
// start has the phase a continuous one has there.
void ratio_cycle(int input_rate, uint64_t& in, uint64_t& out) {
  // For example, 44100 Hz has a common divisor of 300 with 48000, so a cycle is 147 input and 160
  // output samples.
  const int common = std::gcd(input_rate, kOpusRate);
  in = static_cast<uint64_t>(input_rate / common);
  out = static_cast<uint64_t>(kOpusRate / common);
}

}  // namespace

uint64_t OpusAudio::source_start(const OpusStream& stream, int64_t first_frame) {
  // The 48 kHz index of the run's first sample; with no resampling it is also the source index.
  const uint64_t wanted = static_cast<uint64_t>(first_frame) * kFrameSamples;
  if (stream.input_rate == kOpusRate) return wanted;
  uint64_t in = 0;
  uint64_t out = 0;
  ratio_cycle(stream.input_rate, in, out);
  // Whole cycles up to wanted, as a source index: at 44100 Hz, 48000 wanted gives 48000 / 160 *
  // 147 = 44100.
  const uint64_t at = wanted / out * in;  // on or just before the wanted output
  if (at <= kResamplerLead) return 0;
  // Steps back by the lead and rounds down to a cycle start: 44100 - 1024 = 43076 becomes 293 *
  // 147 = 43071.
  return (at - kResamplerLead) / in * in;
}

// position and next_frame start at the run's first frame; frame holds one frame of interleaved
// samples.
OpusAudio::OpusAudio(const OpusStream& stream, const Run& run)
    : stream(stream),
      run(run),
      encoder(make_libopus_encoder(stream.channels)),
      position(static_cast<uint64_t>(run.first_frame) * kFrameSamples),
      next_frame(run.first_frame),
      frame(static_cast<size_t>(kFrameSamples * stream.channels)),
      packet(kLargestPacket + 1) {
  if (!encoder) {
    failed = true;
    return;
  }
  // At 48 kHz there is no resampler and discard stays 0: source_start returned exactly the run's
  // first sample.
  if (stream.input_rate == kOpusRate) return;
  uint64_t in = 0;
  uint64_t out = 0;
  ratio_cycle(stream.input_rate, in, out);
  const uint64_t start = source_start(stream, run.first_frame);
  // Outputs the fresh resampler makes before reaching position: start / in * out is start's 48 kHz
  // index, so 43071 gives 293 * 160 = 46880, and 48000 - 46880 = 1120 are dropped.
  discard = static_cast<int64_t>(position - start / in * out);

  // The same layout and packed float format on both sides, so only the rate changes.
  AVChannelLayout layout;
  av_channel_layout_default(&layout, stream.channels);
  SwrContext* context = nullptr;
  if (swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_FLT, kOpusRate, &layout,
                          AV_SAMPLE_FMT_FLT, stream.input_rate, 0, nullptr) < 0) {
    failed = true;
    return;
  }
  // Owned before swr_init, so the context is freed even when initialisation fails.
  resampler.reset(context);
  // Phases exactly at the rates' ratio, so that they repeat with each cycle of it.
  av_opt_set_int(context, "exact_rational", 1, 0);
  if (swr_init(context) < 0) {
    Logging::Logger(Logging::ERROR) << "The resampler to 48 kHz could not be set up.";
    failed = true;
  }
}

OpusAudio::~OpusAudio() = default;

int OpusAudio::add(const int32_t* const* channels, int first, int count, int bits_per_sample) {
  if (failed) return -1;
  if (count < 0 || bits_per_sample < 1 || bits_per_sample > 32 || !channels) return -1;
  for (int c = 0; c < stream.channels; ++c) {
    if (!channels[c]) return -1;
  }
  // Inputs are still checked when the run is complete; extra samples are then accepted and
  // ignored.
  if (complete() || count == 0) return 0;
  // Maps full scale to 1: for 16 bits the scale is 1/32768, so 32767 becomes about 0.99997; the
  // shift is done in 64 bits so 32 bits does not overflow.
  const double scale = 1.0 / static_cast<double>(uint64_t{1} << (bits_per_sample - 1));
  // Interleaved: sample i of channel c goes to i * channels + c.
  converted.resize(static_cast<size_t>(count) * static_cast<size_t>(stream.channels));
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < stream.channels; ++c) {
      converted[static_cast<size_t>(i * stream.channels + c)] =
          static_cast<float>(channels[c][first + i] * scale);
    }
  }
  if (resampler) return resample(converted.data(), count);
  take(converted.data(), count);
  return failed ? -1 : 0;
}

int OpusAudio::resample(const float* input, int count) {
  // An upper bound on the outputs this input can yield; one sample more is given as room.
  const int room = swr_get_out_samples(resampler.get(), count);
  if (room < 0) return -1;
  resampled.resize(static_cast<size_t>(room + 1) * static_cast<size_t>(stream.channels));
  const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(input)};
  uint8_t* out_planes[] = {reinterpret_cast<uint8_t*>(resampled.data())};
  // made may be fewer than the input count: the resampler keeps samples back for its filter until
  // finish.
  const int made = swr_convert(resampler.get(), out_planes, room + 1, in, count);
  if (made < 0) {
    failed = true;
    return -1;
  }
  take(resampled.data(), made);
  return failed ? -1 : 0;
}

// Each pass drops discarded outputs, or copies as many samples as the input, the stream's
// remaining samples and the frame's free room all allow, encoding the frame when it is full.
void OpusAudio::take(const float* samples, int64_t count) {
  const int ch = stream.channels;
  while (count > 0 && !complete() && !failed) {
    if (discard > 0) {
      const int64_t n = std::min(discard, count);
      discard -= n;
      samples += n * ch;
      count -= n;
      continue;
    }
    // What lies past the stream's last sample is silence, filled in by finish.
    if (position >= stream.samples) return;
    const int64_t n = std::min<int64_t>(
        {count, static_cast<int64_t>(stream.samples - position), kFrameSamples - filled});
    std::copy(samples, samples + n * ch, frame.begin() + filled * ch);
    filled += static_cast<int>(n);
    position += static_cast<uint64_t>(n);
    samples += n * ch;
    count -= n;
    if (filled == kFrameSamples) encode_frame();
  }
}

int OpusAudio::finish() {
  if (failed) return -1;
  // Drains with no input until the resampler reports no room or yields nothing; a negative result
  // returns -1 without setting failed.
  if (resampler && !complete()) {
    // What the resampler holds back for its filter, until it has none left to give.
    for (;;) {
      const int room = swr_get_out_samples(resampler.get(), 0);
      if (room <= 0) break;
      resampled.resize(static_cast<size_t>(room) * static_cast<size_t>(stream.channels));
      uint8_t* out_planes[] = {reinterpret_cast<uint8_t*>(resampled.data())};
      const int made = swr_convert(resampler.get(), out_planes, room, nullptr, 0);
      if (made < 0) return -1;
      if (made == 0) break;
      take(resampled.data(), made);
    }
  }
  // Pads the partial frame with zeros and then encodes whole silent frames; position advances as
  // if those samples had been taken.
  while (!complete() && !failed) {
    std::fill(frame.begin() + filled * stream.channels, frame.end(), 0.0f);
    position += static_cast<uint64_t>(kFrameSamples - filled);
    filled = kFrameSamples;
    encode_frame();
  }
  return failed ? -1 : 0;
}

void OpusAudio::encode_frame() {
  // Reset first, so the next frame starts empty whatever happens to this one.
  filled = 0;
  opus_int32 n =
      opus_encode_float(encoder.get(), frame.data(), kFrameSamples, packet.data(), kLargestPacket);
  // Page sizes and offsets are computed from one fixed packet length, so a shorter packet is
  // padded up to it; any other length fails the run.
  if (n > 0 && n < stream.packet_bytes &&
      opus_packet_pad(packet.data(), n, stream.packet_bytes) == OPUS_OK) {
    n = stream.packet_bytes;
  }
  if (n != stream.packet_bytes) {
    Logging::Logger(Logging::ERROR)
        << "libopus made a packet of " << n << " bytes, not " << stream.packet_bytes << ".";
    failed = true;
    return;
  }
  // Frames before first_kept are encoded only to bring the encoder's state up; their packets are
  // dropped.
  const int64_t f = next_frame++;
  if (f < run.first_kept) return;  // pre-roll
  page_body.insert(page_body.end(), packet.begin(), packet.begin() + n);
  ++page_packets;
  // A page closes after packets_per_page packets, or at the stream's last frame; first_kept being
  // a page boundary keeps runs' pages aligned.
  if (page_packets == stream.packets_per_page || f + 1 == stream.frames) emit_page(f);
}

void OpusAudio::emit_page(int64_t last_frame) {
  // Page number, granule and sequence come from the stream's layout, so runs encoded apart agree
  // on them.
  const int64_t page = last_frame / stream.packets_per_page;
  OggPageHeader header;
  header.serial = OpusStream::kSerial;
  header.flags = page + 1 == stream.audio_pages() ? OggPageHeader::kLast : 0;
  header.granule = stream.granule_of(page);
  header.sequence = stream.sequence_of(page);
  std::vector<uint8_t> lacing;
  for (int i = 0; i < page_packets; ++i)
    append_lacing(lacing, static_cast<uint64_t>(stream.packet_bytes));
  append_ogg_page(out, header, lacing, page_body);
  page_body.clear();
  page_packets = 0;
}
