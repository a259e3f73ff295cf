/*
 * Tests Mp3Encoder setup in the order begin_stream, emit_tags, encode_samples, flush_stream,
 * writing into a Buffer. LogCapture checks the exact DEBUG and ERROR lines, and tlen_strings reads
 * the TLEN frame from the rendered ID3v2 tag. The cases cover a missing buffer, refused rates and
 * channel counts, and a refused second LAME initialisation. They also cover gain set before
 * begin_stream, and how the vbr, bitrate and gapless settings shape frame bitrates and the
 * information frame.
 */
#include "encoders/mp3/mp3_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "encoder_harness.h"
#include "support/id3_reader.h"
#include "support/log_capture.h"
#include "support/mp3_decode.h"
#include "support/settings_guard.h"

namespace {

// Returns "<no tag>" when no ID3v2 tag parses. It returns an empty list when TLEN is absent or its
// text does not parse, and otherwise TLEN's strings, so a missing tag is told apart from a missing
// frame.
std::vector<std::string> tlen_strings(const Buffer& buffer) {
  auto tag = id3_reader::parse_id3v2(harness::head_bytes(buffer));
  if (!tag) return {"<no tag>"};
  const id3_reader::Frame* frame = tag->find("TLEN");
  if (!frame) return {};
  return id3_reader::parse_text_frame(*frame).value_or(id3_reader::TextFrame{}).strings;
}

TEST(Mp3EncoderSetUp, StartUpsTestEncoderOnlyAnnouncesItself) {
  LogCapture log;
  { Mp3Encoder encoder(nullptr); }
  // Construction alone logs exactly one line, and destruction logs nothing more.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"DEBUG: LAME ready to initialize."});
}

TEST(Mp3EncoderSetUp, WithoutABufferOutputOperationsFailInsteadOfCrashing) {
  Mp3Encoder encoder(nullptr);
  // begin_stream succeeds without a buffer; only the calls that write output fail.
  ASSERT_EQ(encoder.begin_stream(44100, 44100, 2), 0);
  const std::vector<int32_t> samples(1152, 0);
  const int32_t* channels[2] = {samples.data(), samples.data()};
  EXPECT_EQ(encoder.emit_tags(0), -1);
  EXPECT_EQ(encoder.encode_samples(channels, 1152, 16), -1);
  EXPECT_EQ(encoder.flush_stream(), -1);
}

TEST(Mp3EncoderSetUp, BeginStreamLogsItsProgressAndAddsTheLengthInMilliseconds) {
  struct Case {
    uint64_t samples;
    int rate;
    std::string text;
  } cases[] = {{441000, 44100, "10000"},
               {1, 44100, "0"},
               {0, 44100, "0"},
               {144047, 48000, "3000"},
               {768000, 768000, "1000"}};
  // TLEN is whole milliseconds, truncated: 144047 samples at 48000 Hz are 3000.98 ms and give
  // "3000". 768000 Hz is the highest rate accepted, since 768001 is refused below.
  for (const Case& c : cases) {
    LogCapture log;
    Buffer buffer;
    Mp3Encoder encoder(&buffer);
    ASSERT_EQ(encoder.begin_stream(c.samples, c.rate, 2), 0);
    // The three DEBUG lines come in this order and nothing else is logged.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEBUG: LAME ready to initialize.",
                                                     "DEBUG: LAME partially initialized.",
                                                     "DEBUG: LAME initialized."}));
    ASSERT_EQ(encoder.emit_tags(0), 0);
    EXPECT_EQ(tlen_strings(buffer), std::vector<std::string>{c.text}) << c.samples;
  }
}

TEST(Mp3EncoderSetUp, UnusableStreamParametersAreRefusedWithoutALengthTag) {
  struct Case {
    int rate, channels;
    std::string message;
  } cases[] = {
      {0, 2, "ERROR: Invalid sample rate 0."},
      {-44100, 2, "ERROR: Invalid sample rate -44100."},
      {768001, 2, "ERROR: Invalid sample rate 768001."},
      {1734438249, 2, "ERROR: Invalid sample rate 1734438249."},
      {44100, 0, "ERROR: Unsupported channel count 0."},
      {44100, 3, "ERROR: Unsupported channel count 3."},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Buffer buffer;
    Mp3Encoder encoder(&buffer);
    EXPECT_EQ(encoder.begin_stream(44100, c.rate, c.channels), -1);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // LAME was never initialised: the prediction must not divide by its output rate of 0.
    ASSERT_EQ(encoder.emit_tags(0), 0);
    // The 128-byte ID3v1 tail is still written after a refused stream.
    EXPECT_EQ(buffer.total_size(), buffer.head_size() + 128);
    // A refused stream has no length to announce, so no TLEN frame is written.
    EXPECT_TRUE(tlen_strings(buffer).empty()) << c.rate << " Hz, " << c.channels << " channels";
  }
}

TEST(Mp3EncoderSetUp, LameRefusingItsParametersFailsTheStream) {
  // LAME refuses a second initialisation, which is the one refusal reachable from here.
  Buffer buffer;
  Mp3Encoder encoder(&buffer);
  ASSERT_EQ(encoder.begin_stream(44100, 44100, 2), 0);
  LogCapture log;
  // The second call fails, but the state from the first stays in place.
  EXPECT_EQ(encoder.begin_stream(44100, 44100, 2), -1);
  EXPECT_TRUE(log.contains("ERROR: lame_init_params failed.\n")) << log.text();
  ASSERT_EQ(encoder.emit_tags(0), 0);
  // The TLEN from the first call remains: 44100 samples at 44100 Hz give "1000".
  EXPECT_EQ(tlen_strings(buffer), std::vector<std::string>{"1000"});
}

// RMS of a decoded channel, skipping the encoder's start-up transient.
double rms(const std::vector<int16_t>& pcm) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 4096; i < pcm.size(); ++i, ++n) sum += static_cast<double>(pcm[i]) * pcm[i];
  // Fewer than 4097 samples give n = 0 and an RMS of 0 rather than a division by zero.
  return n ? std::sqrt(sum / n) : 0;
}

DecodedMp3 encode_sine(const std::optional<double>& gain) {
  fixtures::AudioSpec spec;
  spec.channels = 1;
  spec.total_samples = 44100;
  // At amplitude 0.2, even +6.5 dB (about x2.11, giving 0.42) stays below full scale, so the RMS
  // ratio is not distorted by clipping.
  spec.amplitude = 0.2;
  Buffer buffer;
  Mp3Encoder encoder(&buffer);
  // Gain is applied before begin_stream, and the log line checked below comes from this point.
  if (gain) encoder.apply_gain(*gain);
  if (encoder.begin_stream(spec.total_samples, 44100, 1) != 0 || encoder.emit_tags(0) != 0 ||
      !harness::encode_all(encoder, harness::sine_pcm(spec)) || encoder.flush_stream() < 0) {
    // Any failed step gives a default-constructed DecodedMp3, which the caller checks with
    // clean().
    return {};
  }
  return decode_mp3(harness::file_bytes(buffer));
}

TEST(Mp3EncoderSetUp, GainIsLoggedAndScalesTheAudio) {
  SettingsGuard guard;
  struct Case {
    double decibels;
    std::string shown;
    double scale;
  } cases[] = {{0, "0", 1.0}, {-6, "-6", 0.501187}, {6.5, "6.5", 2.113489}};
  const DecodedMp3 plain = encode_sine(std::nullopt);
  ASSERT_TRUE(plain.clean());
  const double plain_rms = rms(plain.pcm[0]);
  // A plain RMS above 1000 keeps the ratios below meaningful.
  ASSERT_GT(plain_rms, 1000);

  for (const Case& c : cases) {
    LogCapture log;
    const DecodedMp3 gained = encode_sine(c.decibels);
    ASSERT_TRUE(gained.clean()) << c.decibels;
    // The decibels are shown as given, without trailing zeros: 6.5 becomes "6.5", 0 becomes "0".
    EXPECT_TRUE(log.contains("DEBUG: LAME setting gain to " + c.shown + ".\n")) << log.text();
    // The tolerance is 3% of the expected ratio; -6 dB is 10^(-6/20), about 0.501.
    EXPECT_NEAR(rms(gained.pcm[0]) / plain_rms, c.scale, 0.03 * c.scale) << c.decibels << " dB";
  }
}

struct ModeCase {
  const char* name;
  int vbr, quality, bitrate, gapless;
};

class Mp3EncoderModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Mp3EncoderModes, BitrateModeAndInformationFrameFollowTheSettings) {
  SettingsGuard guard;
  const ModeCase& mode = GetParam();
  settings.vbr = mode.vbr;
  settings.quality = mode.quality;
  settings.bitrate = mode.bitrate;
  settings.gapless = mode.gapless;
  // With the cache on, the ID3v1 tag follows the last frame directly, so walking up to size - 128
  // covers only the stream.
  settings.statcachesize = 1;

  fixtures::AudioSpec spec;
  spec.total_samples = 2 * 44100;
  Buffer buffer;
  Mp3Encoder encoder(&buffer);
  // Whole-file output is wanted exactly when VBR is on.
  EXPECT_EQ(encoder.wants_whole_file(), mode.vbr != 0);
  ASSERT_EQ(encoder.begin_stream(spec.total_samples, 44100, 2), 0);
  ASSERT_EQ(encoder.emit_tags(0), 0);
  ASSERT_TRUE(harness::encode_all(encoder, harness::sine_pcm(spec)));
  ASSERT_GE(encoder.flush_stream(), 0);

  const std::vector<uint8_t> file = harness::file_bytes(buffer);
  const size_t id3v2_size = mp3_stream_start(file);
  const auto frames = harness::walk_frames(file, id3v2_size, file.size() - 128);
  // Two seconds at 44.1 kHz are 88200 / 1152, about 76.6 frames, so more than 70 are expected.
  ASSERT_GT(frames.size(), 70u);
  const bool info = harness::contains(file, id3v2_size, id3v2_size + frames[0].length, "Xing") ||
                    harness::contains(file, id3v2_size, id3v2_size + frames[0].length, "Info");
  // VBR has LAME's own frame whatever the gapless setting; CBR has one only with it.
  EXPECT_EQ(info, mode.vbr != 0 || mode.gapless != 0);
  for (const auto& f : frames) {
    if (mode.vbr && f.offset == id3v2_size) continue;  // LAME picks the information frame's rate
    if (mode.vbr) {
      // In VBR the bitrate setting acts as a ceiling per frame.
      EXPECT_LE(f.kbps, mode.bitrate) << "frame at " << f.offset;
    } else {
      // In CBR every frame, including any information frame, has exactly the set bitrate.
      EXPECT_EQ(f.kbps, mode.bitrate) << "frame at " << f.offset;
    }
  }
}

// Both CBR and VBR are run with and without gapless, so the information-frame rule is tested in
// all four combinations.
INSTANTIATE_TEST_SUITE_P(Settings, Mp3EncoderModes,
                         ::testing::Values(ModeCase{"Cbr128", 0, 5, 128, 1},
                                           ModeCase{"Cbr192NotGapless", 0, 2, 192, 0},
                                           ModeCase{"Vbr320NotGapless", 1, 2, 320, 0},
                                           ModeCase{"Vbr96", 1, 5, 96, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
