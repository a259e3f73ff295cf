/*
 * Runs FlacDecoder over FLAC files that fixtures write into a temporary directory, while a
 * RecordingEncoder keeps each callback as a line of text. Calls go open_source, then read_tags,
 * which passes tags, gain and pictures before begin_stream, then decode_chunk repeatedly.
 * decode_chunk gives 0 while audio remains, 1 at the end and from then on, and -1 on failure. The
 * tests cover that call sequence, the modification time, missing or impossible lengths, exact
 * samples in several formats, and refusals by the encoder. They also cover content that is not
 * FLAC and damaged files, checking the log through LogCapture.
 */
#include "decoders/flac_decoder.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include "decode_loop.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/recording_encoder.h"
#include "support/settings_guard.h"

namespace {

using fixtures::AudioSpec;

AudioSpec short_spec(unsigned channels = 2, unsigned bits = 16, unsigned rate = 44100) {
  AudioSpec spec;
  spec.channels = channels;
  spec.bits_per_sample = bits;
  spec.sample_rate = rate;
  // 10000 is no multiple of 4096, so the last frame is shorter than the rest: 4096 + 4096 + 1808.
  spec.total_samples = 10000;  // a few frames of 4096
  return spec;
}

// A solid 2x2 PNG whose colour makes each picture's bytes differ, so the data can be matched to
// its add_picture call.
fixtures::Picture picture(int type, const std::string& description, uint32_t rgb) {
  fixtures::Picture p;
  p.type = type;
  p.description = description;
  p.data = fixtures::solid_png(2, 2, rgb);
  return p;
}

class FlacDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.gainmode = 1;
    settings.gainref = 89;
  }

  std::string write(const AudioSpec& spec, const fixtures::Comments& comments = {},
                    const std::vector<fixtures::Picture>& pictures = {}) {
    // Every call writes the same path, so a second write within one test replaces the first file.
    std::string path = dir / "song.flac";
    EXPECT_TRUE(fixtures::write_flac(path, spec, comments, pictures));
    return path;
  }

  SettingsGuard guard;
  fixtures::TempDir dir;
  RecordingEncoder encoder;
};

TEST_F(FlacDecoderTest, DeliversTagsPicturesAndGainBeforeBeginStream) {
  fixtures::Picture front = picture(3, "Front", 0xff0000);
  fixtures::Picture back = picture(4, "Back", 0x00ff00);
  std::string path = write(short_spec(),
                           {"title=Song", "ALBUM ARTIST=Band", "replaygain_album_gain=-4.20 dB",
                            "noequals", "=empty", "ALBUM_ARTIST=ignored", "Artist=A"},
                           {front, back});
  FlacDecoder decoder;
  ASSERT_EQ(decoder.open_source(path.c_str()), 0);
  ASSERT_EQ(decoder.read_tags(&encoder), 0);
  const std::string front_size = std::to_string(front.data.size());
  const std::string back_size = std::to_string(back.data.size());
  // Comparing the whole vector also fixes the order: text tags and the gain in comment order, then
  // pictures in file order, then begin_stream last. "title" and "Artist" match whatever their
  // case, and "ALBUM ARTIST" becomes tag 11. "ALBUM_ARTIST", "noequals" and "=empty" produce no
  // call.
  EXPECT_EQ(encoder.calls, (std::vector<std::string>{
                               "add_text_tag 0 Song",
                               "add_text_tag 11 Band",
                               "add_text_tag 1 A",
                               "apply_gain -4.2",
                               "add_picture image/png 3 Front " + front_size,
                               "add_picture image/png 4 Back " + back_size,
                               "begin_stream 10000 44100 2",
                           }));
  ASSERT_EQ(encoder.pictures.size(), 2u);
  EXPECT_EQ(encoder.pictures[0].data, front.data);
  EXPECT_EQ(encoder.pictures[1].data, back.data);
}

TEST_F(FlacDecoderTest, WithoutCommentsNoTagsAndNoGain) {
  std::string path = write(short_spec(1, 16, 22050));
  FlacDecoder decoder;
  ASSERT_EQ(decoder.open_source(path.c_str()), 0);
  ASSERT_EQ(decoder.read_tags(&encoder), 0);
  EXPECT_EQ(encoder.calls, std::vector<std::string>{"begin_stream 10000 22050 1"});
}

TEST_F(FlacDecoderTest, ReportsTheSourceModificationTime) {
  std::string path = write(short_spec());
  const struct timeval times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
  FlacDecoder decoder;
  // Before open_source there is no file, so the time reads as 0.
  EXPECT_EQ(decoder.source_mtime(), 0);
  ASSERT_EQ(decoder.open_source(path.c_str()), 0);
  EXPECT_EQ(decoder.source_mtime(), 1234567890);
}

// A STREAMINFO that states no length (an encoder writing to a pipe), or one no file of this
// size could hold, is replaced by the count of the stream's frames, measured or decoded.
TEST_F(FlacDecoderTest, UnstatedOrImpossibleLengthIsCountedFromTheFrames) {
  const uint64_t real = short_spec().total_samples;
  // 0 states no length, and (1 << 36) - 1 sets every bit of the 36-bit field.
  for (const uint64_t stated : {uint64_t{0}, (uint64_t{1} << 36) - 1}) {
    for (const bool measuring : {false, true}) {
      SCOPED_TRACE("stated " + std::to_string(stated) + (measuring ? ", measuring" : ""));
      std::string path = write(short_spec());
      std::vector<uint8_t> bytes = fixtures::read_file(path);
      // STREAMINFO's 36-bit sample count: low nibble of byte 21 and bytes 22 to 25.
      bytes[21] = static_cast<uint8_t>((bytes[21] & 0xF0) | (stated >> 32));
      // The count is big-endian: byte 22 takes bits 24 to 31 and byte 25 bits 0 to 7. For a stated
      // length of 0 all four bytes become 0.
      for (int i = 22; i < 26; ++i) bytes[i] = static_cast<uint8_t>(stated >> (8 * (25 - i)));
      ASSERT_TRUE(fixtures::write_file(path, bytes));
      RecordingEncoder recorded;
      FlacDecoder decoder;
      // The measuring mode and the full decode must both arrive at the real 10000 samples.
      if (measuring) decoder.measure_only(PictureBytes::Skipped);
      ASSERT_EQ(decoder.open_source(path.c_str()), 0);
      ASSERT_EQ(decoder.read_tags(&recorded), 0);
      EXPECT_EQ(recorded.calls_named("begin_stream"),
                std::vector<std::string>{"begin_stream " + std::to_string(real) + " 44100 2"});
    }
  }
}

struct FormatCase {
  unsigned channels, bits, rate;
};

TEST_F(FlacDecoderTest, DecodesEveryFrameToTheSynthesizedSamples) {
  // The bit depth of each format must reach every encode_samples call unchanged, including 8-bit
  // six-channel audio and 20-bit audio.
  for (const FormatCase& c : {FormatCase{2, 16, 44100}, FormatCase{1, 24, 48000},
                              FormatCase{6, 8, 8000}, FormatCase{2, 20, 96000}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit");
    AudioSpec spec = short_spec(c.channels, c.bits, c.rate);
    std::string path = write(spec);
    RecordingEncoder target;
    FlacDecoder decoder;
    ASSERT_EQ(decoder.open_source(path.c_str()), 0);
    ASSERT_EQ(decoder.read_tags(&target), 0);
    std::vector<int> results = decode_loop(decoder, target);
    // One frame per call; the call that meets the end still succeeds, the next says so.
    ASSERT_EQ(results.back(), 1);
    // For example, three pieces of audio give five results: three 0s for the pieces, one more 0 at
    // the end and the final 1.
    EXPECT_EQ(results.size(), target.piece_sizes.size() + 2);
    for (const std::string& call : target.calls_named("encode_samples")) {
      EXPECT_EQ(call.substr(call.rfind(' ') + 1), std::to_string(c.bits));
    }
    ASSERT_EQ(target.pcm.size(), c.channels);
    for (unsigned ch = 0; ch < c.channels; ++ch) {
      ASSERT_EQ(target.pcm[ch].size(), spec.total_samples);
      for (uint64_t i = 0; i < spec.total_samples; ++i) {
        // ASSERT_EQ stops at the first wrong sample rather than reporting up to 60000 mismatches
        // in the six-channel case.
        ASSERT_EQ(target.pcm[ch][i], fixtures::sine_sample(spec, ch, i)) << ch << " " << i;
      }
    }
    // Once ended, the decoder keeps answering 1.
    EXPECT_EQ(decoder.decode_chunk(&target), 1);
  }
}

TEST_F(FlacDecoderTest, RefusedSamplesFailTheChunkAndEndTheStream) {
  std::string path = write(short_spec());
  // With this setting the first chunk still succeeds, and the second is the one refused.
  encoder.fail_encode_from = 1;
  FlacDecoder decoder;
  ASSERT_EQ(decoder.open_source(path.c_str()), 0);
  ASSERT_EQ(decoder.read_tags(&encoder), 0);
  LogCapture log;
  EXPECT_EQ(decoder.decode_chunk(&encoder), 0);
  EXPECT_EQ(decoder.decode_chunk(&encoder), -1);
  EXPECT_TRUE(log.contains("ERROR: Error reading FLAC."));
  // After a failure the stream is over: the next call reports the end rather than failing again.
  EXPECT_EQ(decoder.decode_chunk(&encoder), 1);
}

TEST_F(FlacDecoderTest, RefusedStreamParametersFailTheTagReading) {
  std::string path = write(short_spec());
  encoder.begin_stream_result = -1;
  FlacDecoder decoder;
  ASSERT_EQ(decoder.open_source(path.c_str()), 0);
  LogCapture log;
  EXPECT_EQ(decoder.read_tags(&encoder), -1);
  // The refusal came from the encoder, not the file, so read_tags returns -1 without logging the
  // file as invalid.
  EXPECT_FALSE(log.contains("FLAC is invalid."));
}

TEST_F(FlacDecoderTest, AMissingFileFailsToOpen) {
  LogCapture log;
  FlacDecoder decoder;
  EXPECT_EQ(decoder.open_source((dir / "absent.flac").c_str()), -1);
  EXPECT_TRUE(log.contains("ERROR: FLAC fopen failed."));
}

// Content of another kind fails at once, so that it can be read for what it is; a FLAC
// header with nothing behind it fails when the metadata is read.
TEST_F(FlacDecoderTest, SourcesThatAreNotFlacAreInvalid) {
  // A real Ogg Vorbis file supplies content of another kind.
  ASSERT_TRUE(fixtures::write_vorbis(dir / "ogg.ogg", short_spec()));
  const std::vector<uint8_t> ogg = fixtures::read_file(dir / "ogg.ogg");
  const std::string text = "just some text, not audio\n";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool opens;
  } sources[] = {
      {"empty", {}, false},
      {"ogg vorbis", ogg, false},
      {"text", std::vector<uint8_t>(text.begin(), text.end()), false},
      {"magic only", {'f', 'L', 'a', 'C'}, true},
  };
  for (const auto& c : sources) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "bad.flac";
    ASSERT_TRUE(fixtures::write_file(path, c.bytes));
    LogCapture log;
    RecordingEncoder target;
    FlacDecoder decoder;
    if (!c.opens) {
      EXPECT_EQ(decoder.open_source(path.c_str()), -1);
      // Content of another kind is refused with no ERROR logged, so the caller can move on to a
      // decoder for what it really is.
      EXPECT_FALSE(log.contains("ERROR")) << log.text();
      continue;
    }
    ASSERT_EQ(decoder.open_source(path.c_str()), 0);
    // The four magic bytes pass open_source, but reading the metadata then fails. begin_stream is
    // never called, and decode_chunk reports the end.
    EXPECT_EQ(decoder.read_tags(&target), -1);
    EXPECT_TRUE(log.contains("ERROR: FLAC is invalid."));
    EXPECT_TRUE(target.calls_named("begin_stream").empty());
    EXPECT_EQ(decoder.decode_chunk(&target), 1);
  }
}

// Runs a damaged file through the whole decoder, as the Transcoder would; must end in bounds.
void survive(const std::string& path) {
  RecordingEncoder target;
  FlacDecoder decoder;
  // Refusal at open or at tag reading is an acceptable outcome; only a decode that has started
  // must reach an end.
  if (decoder.open_source(path.c_str()) != 0 || decoder.read_tags(&target) != 0) return;
  std::vector<int> results = decode_loop(decoder, target);
  // Both 1 and -1 count as an end; only a final 0 counts as not having ended.
  ASSERT_NE(results.back(), 0) << "decoding did not end";
}

TEST_F(FlacDecoderTest, CutAndFlippedFilesEndWithoutHarm) {
  const std::string good = write(short_spec(), {"TITLE=Song"}, {picture(3, "", 0x123456)});
  const std::vector<uint8_t> bytes = fixtures::read_file(good);
  const std::string path = dir / "damaged.flac";
  // After the four magic bytes come a 4-byte block header and the 34-byte STREAMINFO, so 5 and 20
  // fall inside it and 42 is just past it. The later cuts reach further into the file.
  for (size_t cut : {size_t{5}, size_t{20}, size_t{42}, size_t{60}, size_t{120}, bytes.size() / 2,
                     bytes.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_TRUE(fixtures::write_file(path, {bytes.begin(), bytes.begin() + cut}));
    LogCapture log;
    survive(path);
  }
  for (size_t at :
       {size_t{9}, size_t{30}, size_t{45}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 10}) {
    SCOPED_TRACE("flipped at " + std::to_string(at));
    std::vector<uint8_t> flipped = bytes;
    // XOR with 0xA5 changes half the bits of up to four bytes, and std::min keeps the range inside
    // the file.
    for (size_t i = at; i < std::min(at + 4, flipped.size()); ++i) flipped[i] ^= 0xA5;
    ASSERT_TRUE(fixtures::write_file(path, flipped));
    LogCapture log;
    survive(path);
  }
}

// Damage in the middle is logged and skipped; what libFLAC could not decode is silence of its
// length, so the stream keeps its length and what follows keeps its place.
TEST_F(FlacDecoderTest, StreamErrorsAreLoggedAndDecodingGoesOn) {
  const std::string path = write(short_spec());
  std::vector<uint8_t> bytes = fixtures::read_file(path);
  // Eight bytes in the middle are inverted, well past the metadata of a file written with no tags
  // or pictures.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i) bytes[i] ^= 0xFF;
  ASSERT_TRUE(fixtures::write_file(path, bytes));
  LogCapture log;
  FlacDecoder decoder;
  ASSERT_EQ(decoder.open_source(path.c_str()), 0);
  ASSERT_EQ(decoder.read_tags(&encoder), 0);
  std::vector<int> results = decode_loop(decoder, encoder);
  EXPECT_EQ(results.back(), 1);
  EXPECT_TRUE(log.contains("WARNING: FLAC: damaged data in " + path)) << log.text();
  // The full 10000 samples still arrive, the damaged part standing in as silence.
  EXPECT_EQ(encoder.pcm.at(0).size(), short_spec().total_samples);
}

}  // namespace
