// Ogg Opus outputs through the mount: every kind of source becomes a stream opusinfo finds
// valid, of the size stat announced, that decodes to exactly the source's length at 48 kHz;
// the bytes never depend on the order of reads, and segments join into the packets of one
// continuous encoding.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fs/cache_mount.h"
#include "fs/music_source.h"
#include "support/mp3_decode.h"
#include "support/ogg_reader.h"
#include "support/tool_fixtures.h"

namespace {

constexpr int kFrame = 960;  // 20 ms at 48 kHz

struct Pcm {
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> samples;  // interleaved
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

uint32_t le(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// A 16-bit PCM WAV file's samples.
Pcm read_wav(const std::string& path) {
  const Bytes bytes = fixtures::read_file(path);
  Pcm pcm;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t length = le(&bytes[at + 4], 4);
    const size_t body = at + 8;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
      pcm.channels = static_cast<int>(le(&bytes[body + 2], 2));
      pcm.rate = static_cast<int>(le(&bytes[body + 4], 4));
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      const size_t n = std::min<size_t>(length, bytes.size() - body) / 2;
      pcm.samples.resize(n);
      std::memcpy(pcm.samples.data(), &bytes[body], n * 2);
      break;
    }
    at = body + length + (length & 1);
  }
  return pcm;
}

// What opusdec, as a player does, makes of the file: the pre-skip and the end trimmed, the
// output gain applied.
Pcm opus_decode(const std::string& path, const std::string& scratch) {
  const std::string wav = scratch + "/decoded.wav";
  std::string output;
  EXPECT_EQ(
      run_command({"opusdec", "--quiet", "--rate", "48000", path, wav}, kToolTimeoutMs, &output), 0)
      << output;
  return read_wav(wav);
}

// opusinfo's report; it fails the test where opusinfo finds the stream faulty or warns.
std::string opusinfo_clean(const std::string& path) {
  std::string output;
  EXPECT_EQ(run_command({"opusinfo", path}, kToolTimeoutMs, &output), 0) << output;
  EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
  EXPECT_EQ(output.find("rror"), std::string::npos) << output;
  return output;
}

// A file as ffmpeg decodes it.
Pcm ffmpeg_decode(const std::string& path, const std::string& scratch) {
  const std::string wav = scratch + "/source.wav";
  EXPECT_EQ(
      run_command({"ffmpeg", "-loglevel", "error", "-y", "-i", path, "-c:a", "pcm_s16le", wav},
                  kToolTimeoutMs),
      0);
  return read_wav(wav);
}

// The packets of an Ogg stream, in order; every page must be whole, with its CRC right.
std::vector<Bytes> ogg_packets(const Bytes& file) {
  OggFile ogg = read_ogg(file);
  EXPECT_TRUE(ogg.clean);
  return std::move(ogg.packets);
}

struct Head {
  int channels = 0;
  int pre_skip = 0;
  int input_rate = 0;
  int gain_q8 = 0;
};

Head opus_head(const Bytes& file) {
  Head head;
  const std::vector<Bytes> packets = ogg_packets(file);
  if (packets.empty() || packets[0].size() < 19) return head;
  const Bytes& p = packets[0];
  head.channels = p[9];
  head.pre_skip = static_cast<int>(le(&p[10], 2));
  head.input_rate = static_cast<int>(le(&p[12], 4));
  head.gain_q8 = static_cast<int16_t>(le(&p[16], 2));
  return head;
}

// Error energy of each 20 ms window of one channel against the reference, relative to the
// reference's, in dB.
std::vector<double> window_errors(const Pcm& decoded, const Pcm& reference) {
  std::vector<double> errors;
  const size_t frames = std::min(decoded.frames(), reference.frames());
  for (size_t w = 0; (w + 1) * kFrame <= frames; ++w) {
    double error = 0, signal = 0;
    for (size_t i = w * kFrame; i < (w + 1) * kFrame; ++i) {
      const double s = reference.samples[i * reference.channels];
      const double d = decoded.samples[i * decoded.channels] - s;
      error += d * d;
      signal += s * s;
    }
    errors.push_back(10 * std::log10((error + 1) / (signal + 1)));
  }
  return errors;
}

double rms_db(const Pcm& pcm) {
  double sum = 0;
  for (const int16_t s : pcm.samples) sum += static_cast<double>(s) * s;
  return 10 * std::log10(sum / static_cast<double>(pcm.samples.size()) + 1e-9);
}

const std::string kSheet =
    "FILE \"Album.flac\" WAVE\n"
    "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:02:00\n";

class OpusMount : public CacheMounts {
 protected:
  std::vector<std::string> opus(std::vector<std::string> options = {}) const {
    options.push_back("--desttype=opus");
    return options;
  }
};

TEST_F(OpusMount, EverySourceIsAValidStreamOfItsExactLengthAt48kHz) {
  ASSERT_TRUE(write_music(source / "stereo44.flac", 25, 44100, 2));
  ASSERT_TRUE(write_music(source / "mono48.flac", 12, 48000, 1));
  ASSERT_TRUE(write_music(source / "hires96.flac", 11, 96000, 2));
  fixtures::AudioSpec spec;
  spec.total_samples = 44100 * 7 + 123;
  spec.glide = 50;
  ASSERT_TRUE(fixtures::write_vorbis(source / "vorbis.ogg", spec));
  ASSERT_TRUE(write_music(source / "Album.flac", 6, 44100, 2));
  ASSERT_TRUE(fixtures::write_file(source / "Album.cue", Bytes(kSheet.begin(), kSheet.end())));
  // A cover of noise, which no codec shrinks: the comment header spans several pages.
  ASSERT_TRUE(write_music(source / "cover.flac", 5, 44100, 2));
  ASSERT_EQ(run_command({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "nullsrc=s=640x640,geq=random(1)*255:random(2)*255:random(3)*255",
                         "-frames:v", "1", "-q:v", "1", scratch / "cover.jpg"},
                        kToolTimeoutMs),
            0);
  ASSERT_GT(fixtures::read_file(scratch / "cover.jpg").size(), 200000u);
  ASSERT_EQ(run_command({"metaflac", "--import-picture-from=" + scratch / "cover.jpg",
                         source / "cover.flac"},
                        kToolTimeoutMs),
            0);
  // Through FFmpeg: WavPack, and six channels mixed down to two.
  fixtures::AudioSpec tool_spec;
  tool_spec.total_samples = 44100 * 3 + 5;
  ASSERT_TRUE(fixtures::write_wav(scratch / "stereo.wav", tool_spec));
  ASSERT_TRUE(fixtures::encode_with_tool(fixtures::Tool::WavPack, scratch / "stereo.wav",
                                         source / "wavpack.wv", {"WavPack", "", "", ""}));
  tool_spec.channels = 6;
  ASSERT_TRUE(fixtures::write_wav(scratch / "surround.wav", tool_spec));
  ASSERT_TRUE(fixtures::encode_with_tool(fixtures::Tool::Alac, scratch / "surround.wav",
                                         source / "surround.m4a", {"Surround", "", "", ""}));
  // Cut short: the header's length stands, the missing end is silence.
  ASSERT_TRUE(write_music(source / "cut.flac", 9, 44100, 2));
  Bytes whole = fixtures::read_file(source / "cut.flac");
  whole.resize(whole.size() * 2 / 3);
  ASSERT_TRUE(fixtures::write_file(source / "cut.flac", whole));

  const struct {
    const char* shown;
    int rate;
    int channels;
    uint64_t source_samples;
    size_t least_tags_bytes = 0;
  } cases[] = {
      {"stereo44.opus", 44100, 2, 25 * 44100},   {"mono48.opus", 48000, 1, 12 * 48000},
      {"hires96.opus", 96000, 2, 11 * 96000},    {"vorbis.opus", 44100, 2, 44100 * 7 + 123},
      {"01 - One.opus", 44100, 2, 2 * 44100},    {"02 - Two.opus", 44100, 2, 4 * 44100},
      {"cut.opus", 44100, 2, 9 * 44100},         {"cover.opus", 44100, 2, 5 * 44100, 200000},
      {"wavpack.opus", 44100, 2, 44100 * 3 + 5}, {"surround.opus", 44100, 2, 44100 * 3 + 5},
  };
  auto olvex = start(opus());
  ASSERT_TRUE(olvex->live()) << olvex->output();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string path = *olvex / c.shown;
    const off_t announced = size_of(path);
    const Bytes bytes = read_whole(path);
    EXPECT_EQ(static_cast<off_t>(bytes.size()), announced);
    const std::string copy = scratch / "copy.opus";
    ASSERT_TRUE(fixtures::write_file(copy, bytes));
    opusinfo_clean(copy);
    const Head head = opus_head(bytes);
    EXPECT_EQ(head.input_rate, c.rate);
    EXPECT_EQ(head.channels, c.channels);
    EXPECT_EQ(head.pre_skip, 312);
    const std::vector<Bytes> packets = ogg_packets(bytes);
    ASSERT_GT(packets.size(), 2u);
    EXPECT_GE(packets[1].size(), c.least_tags_bytes);
    const Pcm decoded = opus_decode(copy, scratch.path());
    EXPECT_EQ(decoded.rate, 48000);
    EXPECT_EQ(decoded.channels, c.channels);
    EXPECT_EQ(decoded.frames(), c.source_samples * 48000 / c.rate);
    // FFmpeg trims the pre-skip and the end by the same header and granule position.
    const Pcm by_ffmpeg = ffmpeg_decode(copy, scratch.path());
    EXPECT_EQ(by_ffmpeg.frames(), decoded.frames());
  }
  olvex->stop();
}

// Music-like sources at 48 kHz and at 44.1 kHz (resampled): the bytes are the same whichever
// order they are read in and however many workers make them, and every packet is the one a
// continuous encoding makes.
TEST_F(OpusMount, SameBytesInEveryReadOrderAndAsOneContinuousEncoding) {
  ASSERT_TRUE(write_music(source / "music48.flac", 35, 48000, 2));
  ASSERT_TRUE(write_music(source / "music44.flac", 35, 44100, 2));
  for (const char* name : {"music48.opus", "music44.opus"}) {
    SCOPED_TRACE(name);
    const Reference continuous = reference(name, opus({"--segments=off"}));
    const struct {
      Order order;
      const char* threads;
    } runs[] = {{Order::Forward, "--threads=1"},
                {Order::Backward, "--threads=8"},
                {Order::Random, "--threads=2"}};
    for (const auto& [order, threads] : runs) {
      SCOPED_TRACE(std::string(threads) + ", order " + std::to_string(static_cast<int>(order)));
      auto olvex = start(opus({threads}));
      ASSERT_TRUE(olvex->live()) << olvex->output();
      EXPECT_EQ(size_of(*olvex / name), continuous.size_before_reading);
      const Bytes got = read_in_order(*olvex / name, order);
      ASSERT_EQ(got.size(), continuous.bytes.size());
      const std::vector<Bytes> a = ogg_packets(got);
      const std::vector<Bytes> b = ogg_packets(continuous.bytes);
      ASSERT_EQ(a.size(), b.size());
      int differing = 0;
      for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
      EXPECT_EQ(differing, 0) << "of " << a.size() << " packets";
      EXPECT_TRUE(got == continuous.bytes);
      EXPECT_NE(olvex->log().find("Making segment 3 "), std::string::npos) << "not segmented";
      EXPECT_EQ(olvex->errors(), 0) << olvex->log();
      olvex->stop();
    }
    auto olvex = start(opus());
    ASSERT_TRUE(olvex->live()) << olvex->output();
    const std::vector<std::string> two(2, *olvex / name);
    for (const Bytes& got : read_at_once(two, [&] { olvex->abort(); })) {
      EXPECT_TRUE(got == continuous.bytes) << "two readers at once";
    }
    olvex->stop();
  }
}

// Where a segment's packets differ from a continuous encoding's (a steady tone keeps the
// encoder from converging within the pre-roll), what a player decodes is barely worse.
TEST_F(OpusMount, JoinsSoundLikeAContinuousEncodingOnASteadyTone) {
  fixtures::AudioSpec spec;
  spec.sample_rate = 48000;
  spec.total_samples = 48000 * 32;
  spec.frequency = 1000;
  ASSERT_TRUE(fixtures::write_flac(source / "tone.flac", spec));
  const Pcm original = ffmpeg_decode(source / "tone.flac", scratch.path());
  Bytes segmented, continuous;
  for (const bool on : {true, false}) {
    auto olvex = start(opus({on ? "--segments=on" : "--segments=off"}));
    ASSERT_TRUE(olvex->live()) << olvex->output();
    (on ? segmented : continuous) = read_whole(*olvex / "tone.opus");
    olvex->stop();
  }
  ASSERT_EQ(segmented.size(), continuous.size());
  ASSERT_TRUE(fixtures::write_file(scratch / "a.opus", segmented));
  ASSERT_TRUE(fixtures::write_file(scratch / "b.opus", continuous));
  const Pcm a = opus_decode(scratch / "a.opus", scratch.path());
  const Pcm b = opus_decode(scratch / "b.opus", scratch.path());
  ASSERT_EQ(a.frames(), original.frames());
  ASSERT_EQ(b.frames(), original.frames());
  // Decoded with no lag: the pre-skip lines the output up with the source.
  const std::vector<double> with_joins = window_errors(a, original);
  const std::vector<double> without = window_errors(b, original);
  double sum = 0, worst = -1e9, plain = 0;
  for (size_t w = 0; w < without.size(); ++w) {
    sum += with_joins[w] - without[w];
    worst = std::max(worst, with_joins[w] - without[w]);
    plain += without[w];
  }
  EXPECT_LT(plain / static_cast<double>(without.size()), -25.0) << "not lined up";
  EXPECT_LT(sum / static_cast<double>(without.size()), 0.25);
  EXPECT_LT(worst, 4.0);
}

// The ReplayGain a source carries goes to OpusHead's output gain, which players apply: it
// changes the Opus output's loudness as much as the MP3 output's. (Without any gain the Opus
// output keeps the source's level, where the MP3 output is 0.45 dB below it.)
TEST_F(OpusMount, GainChangesTheLoudnessAsMuchAsInTheMp3Output) {
  fixtures::AudioSpec spec;
  spec.total_samples = 44100 * 5;
  spec.glide = 30;
  ASSERT_TRUE(
      fixtures::write_flac(source / "quiet.flac", spec,
                           {"REPLAYGAIN_TRACK_GAIN=-7.50 dB", "REPLAYGAIN_ALBUM_GAIN=-6.00 dB"}));
  const Pcm original = ffmpeg_decode(source / "quiet.flac", scratch.path());
  double loudness[2][2];  // [opus][gain applied]
  for (const bool as_opus : {true, false}) {
    for (const bool gain : {true, false}) {
      std::vector<std::string> options = {gain ? "--gainmode=1" : "--gainmode=0"};
      if (as_opus) options = opus(options);
      const Reference made = reference(as_opus ? "quiet.opus" : "quiet.mp3", options);
      Pcm pcm;
      if (as_opus) {
        EXPECT_EQ(opus_head(made.bytes).gain_q8, gain ? -6 * 256 : 0);
        ASSERT_TRUE(fixtures::write_file(scratch / "quiet.opus", made.bytes));
        pcm = opus_decode(scratch / "quiet.opus", scratch.path());
      } else {
        const DecodedMp3 decoded = decode_mp3(made.bytes);
        ASSERT_TRUE(decoded.clean());
        pcm.channels = 2;
        for (size_t i = 0; i < decoded.frames(); ++i) {
          pcm.samples.insert(pcm.samples.end(), {decoded.pcm[0][i], decoded.pcm[1][i]});
        }
      }
      loudness[as_opus][gain] = rms_db(pcm);
    }
  }
  EXPECT_NEAR(loudness[1][1] - loudness[1][0], -6.0, 0.05);
  EXPECT_NEAR(loudness[0][1] - loudness[0][0], -6.0, 0.05);
  EXPECT_NEAR(loudness[1][0], rms_db(original), 0.1);
  const Reference track_gain = reference("quiet.opus", opus({"--gainmode=2"}));
  EXPECT_EQ(opus_head(track_gain.bytes).gain_q8, -7 * 256 - 128);
}

// Tags and covers as a tag reader finds them: a song's comments and its embedded cover (none
// with --covers=none), and a sheet track's own title and number.
TEST_F(OpusMount, TagsAndCoversReadBackWithARealTagReader) {
  fixtures::AudioSpec spec;
  spec.total_samples = 44100 * 2;
  fixtures::Picture cover;
  cover.data = fixtures::solid_png(4, 3, 0x336699);
  ASSERT_TRUE(fixtures::write_flac(source / "song.flac", spec,
                                   {"TITLE=Song", "ARTIST=The Band", "ALBUM=The Album",
                                    "TRACKNUMBER=3", "TRACKTOTAL=12", "DATE=2024"},
                                   {cover}));
  ASSERT_TRUE(write_music(source / "Album.flac", 6, 44100, 2));
  ASSERT_TRUE(fixtures::write_file(source / "Album.cue", Bytes(kSheet.begin(), kSheet.end())));
  const char* script =
      "import sys, base64\n"
      "from mutagen.oggopus import OggOpus\n"
      "from mutagen.flac import Picture\n"
      "for path in sys.argv[1:]:\n"
      "    t = OggOpus(path)\n"
      "    for k in ('title', 'artist', 'album', 'tracknumber', 'tracktotal', 'date', 'encoder'):\n"
      "        print(k + '=' + '|'.join(t.get(k, [])))\n"
      "    for value in t.get('metadata_block_picture', []):\n"
      "        p = Picture(base64.b64decode(value))\n"
      "        print('picture=%s %d %s' % (p.mime, p.type, p.data.hex()))\n"
      "    print('--')\n";
  const std::string song =
      "title=Song\nartist=The Band\nalbum=The Album\ntracknumber=3\ntracktotal=12\n"
      "date=2024\nencoder=OLVEX\n";
  const std::string picture = "picture=image/png 3 " + fixtures::hex(cover.data) + "\n";
  for (const bool covers : {true, false}) {
    SCOPED_TRACE(covers ? "embedded covers" : "--covers=none");
    auto olvex = start(
        opus(covers ? std::vector<std::string>{} : std::vector<std::string>{"--covers=none"}));
    ASSERT_TRUE(olvex->live()) << olvex->output();
    std::vector<std::string> copies;
    for (const char* name : {"song.opus", "02 - Two.opus"}) {
      copies.push_back(scratch / name);
      ASSERT_TRUE(fixtures::write_file(copies.back(), read_whole(*olvex / name))) << name;
    }
    std::string output;
    ASSERT_EQ(run_python(script, copies, &output), 0) << output;
    const std::string track =
        "title=Two\nartist=\nalbum=\ntracknumber=2\ntracktotal=2\ndate=\nencoder=OLVEX\n--\n";
    EXPECT_EQ(output, song + (covers ? picture : "") + "--\n" + track);
    olvex->stop();
  }
}

// A real .opus file shows unchanged under its own name, also beside a source of that stem.
TEST_F(OpusMount, RealOpusFilesPassThrough) {
  ASSERT_TRUE(write_music(scratch / "real.wav", 3, 48000, 2));
  std::string output;
  ASSERT_EQ(run_command({"opusenc", "--quiet", scratch / "real.wav", source / "real.opus"},
                        kToolTimeoutMs, &output),
            0)
      << output;
  ASSERT_TRUE(write_music(source / "real.flac", 4, 44100, 2));
  auto olvex = start(opus());
  ASSERT_TRUE(olvex->live()) << olvex->output();
  EXPECT_TRUE(read_whole(*olvex / "real.opus") == fixtures::read_file(source / "real.opus"));
  olvex->stop();
}

// An Opus output and an MP3 output of one source are different outputs in one cache
// directory, each found again by its own kind of mount.
TEST_F(OpusMount, TheCacheDirectoryKeepsOpusAndMp3Apart) {
  add_song("song.flac", 6);
  const Reference mp3 = reference("song.mp3");
  const Reference ogg = reference("song.opus", opus());
  for (int round = 0; round < 2; ++round) {
    for (const bool as_opus : {true, false}) {
      auto olvex = start(as_opus ? cached(opus()) : cached());
      ASSERT_TRUE(olvex->live()) << olvex->output();
      const std::string name = as_opus ? "song.opus" : "song.mp3";
      EXPECT_EQ(size_of(*olvex / name), static_cast<off_t>((as_opus ? ogg : mp3).bytes.size()));
      EXPECT_TRUE(read_whole(*olvex / name) == (as_opus ? ogg : mp3).bytes) << name;
      olvex->stop();
    }
  }
  EXPECT_EQ(stored_outputs().size(), 2u);
}

}  // namespace
