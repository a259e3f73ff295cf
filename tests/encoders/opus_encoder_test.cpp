// The Ogg Opus encoder without a mount: the size it predicts is the size it writes at every
// length, rate and bitrate; its pages are what an Ogg reader accepts (CRCs, sequence numbers,
// granule positions); and segments made apart join into the continuous encoding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "encoders/encoder.h"
#include "encoders/opus/opus_headers.h"
#include "encoders/opus/opus_stream.h"
#include "encoders/segment_encoder.h"
#include "encoders/segment_layout.h"
#include "encoders/tag_kind.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/mount.h"
#include "support/ogg_reader.h"
#include "support/settings_guard.h"
#include "transcode/buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Noise under a rising tone, deterministic: music-like enough for segments to converge.
std::vector<std::vector<int32_t>> music(unsigned channels, uint64_t samples, unsigned rate) {
  fixtures::AudioSpec spec;
  spec.channels = channels;
  spec.sample_rate = rate;
  spec.total_samples = samples;
  spec.glide = 80;
  spec.amplitude = 0.3;
  std::vector<std::vector<int32_t>> pcm(channels, std::vector<int32_t>(samples));
  uint32_t seed = 12345;
  for (unsigned c = 0; c < channels; ++c) {
    for (uint64_t i = 0; i < samples; ++i) {
      seed = seed * 1664525u + 1013904223u;
      pcm[c][i] = fixtures::sine_sample(spec, c, i) + static_cast<int32_t>(seed >> 20) - 2048;
    }
  }
  return pcm;
}

// Hands samples [from, end) to an encoder in blocks, as a decoder does.
bool feed(Encoder& encoder, const std::vector<std::vector<int32_t>>& pcm, uint64_t from,
          size_t block = 4096) {
  const uint64_t total = pcm[0].size();
  for (uint64_t at = from; at < total; at += block) {
    const int n = static_cast<int>(std::min<uint64_t>(block, total - at));
    const int32_t* ptrs[2] = {pcm[0].data() + at, pcm.size() > 1 ? pcm[1].data() + at : nullptr};
    if (encoder.encode_samples(ptrs, n, 16) != 0) return false;
  }
  return true;
}

struct Made {
  Bytes bytes;
  uint64_t predicted = 0;
  uint64_t probed = 0;
  uint64_t head = 0;
  std::shared_ptr<const SegmentLayout> layout;
};

Made encode(const std::vector<std::vector<int32_t>>& pcm, unsigned rate,
            const std::string& title = "Title") {
  Made made;
  Buffer buffer;
  std::unique_ptr<Encoder> encoder = make_encoder("opus", &buffer);
  std::unique_ptr<SizeProbe> probe = make_size_probe("opus");
  const int channels = static_cast<int>(pcm.size());
  for (Encoder* e : {encoder.get(), static_cast<Encoder*>(probe.get())}) {
    EXPECT_EQ(e->begin_stream(pcm[0].size(), static_cast<int>(rate), channels), 0);
    e->add_text_tag(Title, title.c_str());
    EXPECT_EQ(e->emit_tags(0), 0);
  }
  made.probed = probe->output_size();
  made.predicted = encoder->predicted_size();
  made.head = buffer.head_size();
  made.layout = encoder->segment_layout(made.head);
  EXPECT_TRUE(feed(*encoder, pcm, 0));
  EXPECT_GE(encoder->flush_stream(), 0);
  made.bytes.resize(buffer.total_size());
  buffer.copy_into(made.bytes.data(), 0, made.bytes.size());
  return made;
}

TEST(OpusEncoder, WritesThePredictedSizeAsValidPagesAtEveryLengthRateAndBitrate) {
  const struct {
    unsigned rate;
    unsigned channels;
    uint64_t samples;
    int kbps;
  } cases[] = {
      {48000, 2, 0, 128},           // one packet, all pre-skip
      {48000, 2, 1, 128},           //
      {48000, 2, 960 - 312, 128},   // pre-skip and audio fill one packet exactly
      {48000, 1, 48000 - 312, 96},  // ... and one page exactly
      {48000, 1, 48000 - 311, 96},  // one sample onto a new page
      {44100, 2, 44100 * 3 + 17, 128},
      {96000, 2, 96000 * 2 + 1, 160},
      {22050, 1, 22050 * 2 + 3, 64},
      {8000, 1, 8000 * 3, 6},      // the lowest bitrate
      {44100, 2, 44100 * 2, 510},  // the highest: 1275-byte packets, fewer to a page
  };
  SettingsGuard guard;
  fixtures::TempDir scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.samples) + " samples, " +
                 std::to_string(c.kbps) + " kbit/s");
    settings.bitrate = c.kbps;
    const Made made = encode(music(c.channels, c.samples, c.rate), c.rate);
    EXPECT_EQ(made.bytes.size(), made.predicted);
    EXPECT_EQ(made.probed, made.predicted);
    const OggFile ogg = read_ogg(made.bytes);
    EXPECT_TRUE(ogg.clean);
    ASSERT_GE(ogg.pages.size(), 3u);
    ASSERT_GE(ogg.packets.size(), 3u);
    const uint64_t samples48 = c.samples * 48000 / c.rate;
    for (size_t i = 0; i < ogg.pages.size(); ++i) {
      EXPECT_EQ(ogg.pages[i].sequence, i);
      EXPECT_EQ(ogg.pages[i].first, i == 0);
      EXPECT_EQ(ogg.pages[i].last, i + 1 == ogg.pages.size());
      if (i > 2) {
        EXPECT_GT(ogg.pages[i].granule, ogg.pages[i - 1].granule);
      }
    }
    EXPECT_EQ(ogg.pages.back().granule, static_cast<int64_t>(312 + samples48));
    const size_t packet_bytes = ogg.packets[2].size();
    EXPECT_EQ(packet_bytes, static_cast<size_t>(c.kbps) * 20 / 8);
    EXPECT_EQ(ogg.packets.size() - 2, (samples48 + 312 + 959) / 960);
    for (size_t i = 2; i < ogg.packets.size(); ++i) EXPECT_EQ(ogg.packets[i].size(), packet_bytes);

    const std::string path = scratch / "out.opus";
    ASSERT_TRUE(fixtures::write_file(path, made.bytes));
    std::string report;
    EXPECT_EQ(run_command({"opusinfo", path}, 60000, &report), 0) << report;
    EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
    const std::string wav = scratch / "out.wav";
    ASSERT_EQ(run_command({"opusdec", "--quiet", "--rate", "48000", path, wav}, 60000), 0);
    // A 44-byte header, then 16-bit samples.
    EXPECT_EQ(fixtures::read_file(wav).size(), 44 + samples48 * c.channels * 2);
  }
}

// However long the comment header, its pages hold it whole and take the bytes the layout
// counts: packet lengths around the 255-byte lacing value and the 255-segment page.
TEST(OpusEncoder, CommentHeaderPagesAtEveryLacingBoundary) {
  for (const size_t length : {size_t{8}, size_t{254}, size_t{255}, size_t{256}, size_t{65024},
                              size_t{65025}, size_t{65026}, size_t{2 * 65025}, size_t{1000000}}) {
    SCOPED_TRACE(length);
    OpusStream stream;
    ASSERT_TRUE(lay_out_opus_stream(48000, 48000, 2, 312, 320, stream));
    Bytes tags(length);
    for (size_t i = 0; i < length; ++i) tags[i] = static_cast<uint8_t>(i * 7);
    stream.tags_bytes = length;
    const Bytes pages = opus_header_pages(stream, tags);
    EXPECT_EQ(pages.size(), stream.head_bytes());
    const OggFile ogg = read_ogg(pages);
    EXPECT_TRUE(ogg.clean);
    ASSERT_EQ(ogg.packets.size(), 2u);
    EXPECT_TRUE(ogg.packets[1] == tags);
    ASSERT_EQ(ogg.pages.size(), static_cast<size_t>(1 + stream.tags_pages()));
    for (size_t i = 1; i < ogg.pages.size(); ++i) {
      EXPECT_EQ(ogg.pages[i].continued, i > 1);
      // A page on which the packet does not end has no granule position.
      EXPECT_EQ(ogg.pages[i].granule, i + 1 == ogg.pages.size() ? 0 : -1);
    }
  }
}

// A stream MP3 refuses, Opus refuses too, in the same words: a damaged header's rate would
// otherwise have the resampler take millions of samples for each one it makes.
TEST(OpusEncoder, RefusesTheStreamsTheMp3OutputRefuses) {
  struct Case {
    int rate, channels;
    std::string message;
  } cases[] = {
      {0, 2, "ERROR: Invalid sample rate 0."},
      {768001, 2, "ERROR: Invalid sample rate 768001."},
      {1734438249, 2, "ERROR: Invalid sample rate 1734438249."},
      {44100, 0, "ERROR: Unsupported channel count 0."},
      {44100, 3, "ERROR: Unsupported channel count 3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture log;
    Buffer buffer;
    EXPECT_EQ(make_encoder("opus", &buffer)->begin_stream(44100, c.rate, c.channels), -1);
    EXPECT_EQ(make_size_probe("opus")->begin_stream(44100, c.rate, c.channels), -1);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

TEST(OpusEncoder, OpusHeadCarriesTheGainAndTheSourceRate) {
  Buffer buffer;
  std::unique_ptr<Encoder> encoder = make_encoder("opus", &buffer);
  ASSERT_EQ(encoder->begin_stream(44100, 44100, 1), 0);
  encoder->apply_gain(-6.5);
  ASSERT_EQ(encoder->emit_tags(0), 0);
  Bytes head(47);
  buffer.copy_into(head.data(), 0, head.size());
  const Bytes expected = {'O',
                          'p',
                          'u',
                          's',
                          'H',
                          'e',
                          'a',
                          'd',
                          1,
                          1,
                          312 & 255,
                          312 >> 8,
                          0x44,
                          0xac,
                          0,
                          0,
                          static_cast<uint8_t>(-1664 & 255),
                          static_cast<uint8_t>((-1664 >> 8) & 255),
                          0};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), head.begin() + 28));
  EXPECT_EQ(output_gain_q8(200.0), 32767);
  EXPECT_EQ(output_gain_q8(-200.0), -32768);
}

// Segments made by encoders of their own, each started where the layout says (or decoding
// from the start and dropping what comes before), join into the continuous encoding's bytes;
// at other rates than 48 kHz that holds only if each segment's resampling is the continuous one.
TEST(OpusEncoder, SegmentsMadeApartJoinIntoTheContinuousEncoding) {
  for (const unsigned rate : {48000u, 44100u, 96000u, 22050u}) {
    SCOPED_TRACE(rate);
    const auto pcm = music(2, uint64_t{rate} * 23 + 77, rate);
    const Made whole = encode(pcm, rate);
    ASSERT_TRUE(whole.layout);
    const SegmentLayout& layout = *whole.layout;
    ASSERT_EQ(layout.count(), 3);
    EXPECT_EQ(layout.audio_end(), whole.bytes.size());
    Bytes joined(whole.bytes.begin(), whole.bytes.begin() + static_cast<long>(whole.head));
    for (int k = 0; k < layout.count(); ++k) {
      std::unique_ptr<SegmentEncoder> segment = layout.segment_encoder(k);
      ASSERT_EQ(segment->begin_stream(pcm[0].size(), static_cast<int>(rate), 2), 0);
      const bool from_start = k == 1;  // as with a source that cannot seek
      if (from_start) segment->skip_samples(layout.start_sample(k));
      ASSERT_TRUE(feed(*segment, pcm, from_start ? 0 : layout.start_sample(k), 3000));
      if (!segment->complete()) {
        ASSERT_EQ(segment->flush_stream(), 0);
      }
      ASSERT_TRUE(segment->complete());
      EXPECT_EQ(segment->bytes().size(), layout.segment_end(k) - layout.segment_offset(k));
      joined.insert(joined.end(), segment->bytes().begin(), segment->bytes().end());
    }
    ASSERT_EQ(joined.size(), whole.bytes.size());
    // Every page header (sequence number, granule position, CRC aside) is the layout's; a
    // packet may differ only just after a join, where the encoder's state still converges on
    // this tonal signal. A segment resampled out of step would differ throughout.
    const OggFile a = read_ogg(joined);
    const OggFile b = read_ogg(whole.bytes);
    EXPECT_TRUE(a.clean);
    ASSERT_EQ(a.packets.size(), b.packets.size());
    for (size_t i = 0; i < a.pages.size(); ++i) {
      EXPECT_EQ(a.pages[i].granule, b.pages[i].granule);
      EXPECT_EQ(a.pages[i].bytes, b.pages[i].bytes);
    }
    const size_t per_segment = 500;
    int differing = 0;
    int far_from_a_join = 0;
    for (size_t i = 2; i < a.packets.size(); ++i) {
      if (a.packets[i] == b.packets[i]) continue;
      ++differing;
      far_from_a_join += (i - 2) % per_segment >= 25;
    }
    EXPECT_EQ(far_from_a_join, 0);
    EXPECT_LT(differing, 30);
  }
}

}  // namespace
