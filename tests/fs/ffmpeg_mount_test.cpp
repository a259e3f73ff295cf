/*
 * Builds one source tree for the whole suite and mounts it afresh for each test. SetUpTestSuite
 * encodes one synthesized second into every format, tagged and usually with a cover. It then adds
 * truncated copies, a 5.1 ALAC, a file with no audio and one of an unknown type. The tree and
 * cover are static and shared. The tests check each MP3 through stat, a full read, a decoder, a
 * mutagen script run on copies, and the pass-through of other files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mount.h"
#include "support/mp3_decode.h"
#include "support/tool_fixtures.h"

namespace {

using fixtures::Tool;

// Both constants describe the same source length; the decoded-length checks compare against
// kSourceSeconds, so they must change together.
constexpr uint64_t kSourceSamples = 44100;  // one second
constexpr double kSourceSeconds = 1.0;
constexpr int kCommandTimeoutMs = 60000;

// The stem is distinct per row because it names both the source (stem.extension) and its MP3
// (stem.mp3); two rows sharing a stem would show under one name.
struct Format {
  const char* stem;
  Tool tool;
  const char* extension;
  bool cover;  // the tool embeds one
};

// Opus and AIFF appear twice to cover each of their extensions, and both .m4a codecs get separate
// stems.
const Format kFormats[] = {
    {"opus", Tool::Opus, "opus", true},     {"opus-in-ogg", Tool::Opus, "ogg", true},
    {"wavpack", Tool::WavPack, "wv", true}, {"alac", Tool::Alac, "m4a", true},
    {"aac", Tool::Aac, "m4a", true},        {"wav", Tool::Wav, "wav", false},
    {"aiff", Tool::Aiff, "aiff", true},     {"aif", Tool::Aiff, "aif", true},
    {"tta", Tool::Tta, "tta", false},       {"ogg-flac", Tool::OggFlac, "oga", false},
};

// Truncated copies, one per tool. The cover field is unused here.
const Format kCutKinds[] = {
    {"opus", Tool::Opus, "opus", true},        {"wavpack", Tool::WavPack, "wv", true},
    {"alac", Tool::Alac, "m4a", true},         {"wav", Tool::Wav, "wav", false},
    {"aiff", Tool::Aiff, "aiff", true},        {"tta", Tool::Tta, "tta", false},
    {"ogg-flac", Tool::OggFlac, "oga", false},
};

// One source tree for the suite: every format from the same synthesized second,
// tagged, plus a 5.1 ALAC, truncated copies and a file of an unknown type.
class FfmpegFormatsMounted : public ::testing::Test {
 protected:
  // The order matters. The cut copies read the encoded files, so they follow the encoding loop.
  // The stereo WAV is overwritten with six channels only after every stereo use. The temporary WAV
  // is unlinked before any mount can list it.
  static void SetUpTestSuite() {
    source = std::make_unique<fixtures::TempDir>();
    cover = fixtures::solid_png(8, 8, 0x3366cc);
    fixtures::AudioSpec spec;
    spec.total_samples = kSourceSamples;
    const std::string wav = *source / "source.wav.tmp";
    ASSERT_TRUE(fixtures::write_wav(wav, spec));
    for (const Format& f : kFormats) {
      const fixtures::ToolTags tags = {std::string("Song ") + f.stem, "The Band", "The Album",
                                       "3/12"};
      ASSERT_TRUE(fixtures::encode_with_tool(f.tool, wav, *source / name_of(f), tags, cover))
          << f.stem;
    }
    for (const Format& f : kCutKinds) {
      const auto bytes = fixtures::read_file(*source / name_of(f));
      // An odd length ends inside a frame of every kind.
      const size_t keep = bytes.size() / 2 | 1;
      ASSERT_TRUE(fixtures::write_file(*source / ("cut-" + name_of(f)),
                                       {bytes.begin(), bytes.begin() + static_cast<long>(keep)}));
    }
    // Three thousand identical bytes under a known audio extension, so the mount must try and fail
    // to convert it (garbage.mp3 is expected to give EIO).
    ASSERT_TRUE(fixtures::write_file(*source / "garbage.ape", std::vector<uint8_t>(3000, 0x41)));

    fixtures::AudioSpec surround = spec;
    surround.channels = 6;
    ASSERT_TRUE(fixtures::write_wav(wav, surround));
    ASSERT_TRUE(fixtures::encode_with_tool(Tool::Alac, wav, *source / "surround.m4a",
                                           {"Surround", "", "", ""}));
    unlink(wav.c_str());
    // An extension the mount is expected to leave alone: it passes through byte for byte and no
    // voice.mp3 appears.
    ASSERT_TRUE(fixtures::write_file(*source / "voice.ra", {'.', 'r', 'a', 0xfd, 0, 1, 2, 3}));
  }

  // Runs once after the last test, deleting the tree every test read.
  static void TearDownTestSuite() { source.reset(); }

  // Each test gets its own mount over the shared tree, so one test's failure cannot leave a broken
  // mount for the next.
  void SetUp() override {
    SKIP_WITHOUT_FUSE();
    mount = std::make_unique<Mount>(source->path());
    ASSERT_TRUE(mount->live()) << "olvex did not mount:\n" << mount->output();
  }

  static std::string name_of(const Format& f) { return std::string(f.stem) + "." + f.extension; }
  static std::string mp3_of(const Format& f) { return std::string(f.stem) + ".mp3"; }

  // The source and cover are built once for all tests, while scratch is a fresh directory per
  // test.
  static std::unique_ptr<fixtures::TempDir> source;
  static std::vector<uint8_t> cover;
  fixtures::TempDir scratch;
  std::unique_ptr<Mount> mount;
};

std::unique_ptr<fixtures::TempDir> FfmpegFormatsMounted::source;
std::vector<uint8_t> FfmpegFormatsMounted::cover;

TEST_F(FfmpegFormatsMounted, EachFormatIsAnMp3OfItsStatSizeAndItsSourceLength) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.stem);
    struct stat record = {};
    ASSERT_EQ(stat((*mount / mp3_of(f)).c_str(), &record), 0) << strerror(errno);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(read_all(*mount / mp3_of(f), bytes), 0);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(record.st_size));

    // Every format must decode without errors to stereo within 0.12 s of the source's one second,
    // which allows the encoder's delay and padding.
    const DecodedMp3 decoded = decode_mp3(bytes);
    EXPECT_TRUE(decoded.clean()) << decoded.errors << " errors";
    EXPECT_EQ(decoded.channels, 2);
    ASSERT_GT(decoded.sample_rate, 0);
    const double seconds = static_cast<double>(decoded.frames()) / decoded.sample_rate;
    EXPECT_NEAR(seconds, kSourceSeconds, 0.12);
  }
}

TEST_F(FfmpegFormatsMounted, TagsAndCoversReadBackWithARealTagReader) {
  const char* script =
      "import sys\n"
      "from mutagen.id3 import ID3\n"
      "for path in sys.argv[1:]:\n"
      "    t = ID3(path)\n"
      "    for k in ('TIT2', 'TPE1', 'TALB', 'TRCK'):\n"
      "        print(k + '=' + (str(t[k].text[0]) if k in t else ''))\n"
      "    for p in t.getall('APIC'):\n"
      "        print('APIC=%s %d %s' % (p.mime, p.type, p.data.hex()))\n"
      "    print('--')\n";
  // The expected text is built in kFormats order, matching the order the copies are passed to the
  // script. An APIC line is added only for formats whose tool embeds the cover, printed as type 3
  // with the cover's hex.
  std::vector<std::string> copies;
  std::string expected;
  for (const Format& f : kFormats) {
    const std::string copy = scratch / mp3_of(f);
    // The script reads copies made by cp, so it checks the bytes a plain sequential copy gets
    // through the mount.
    ASSERT_EQ(run_command({"cp", *mount / mp3_of(f), copy}, kCommandTimeoutMs), 0) << f.stem;
    copies.push_back(copy);
    expected += std::string("TIT2=Song ") + f.stem + "\nTPE1=The Band\nTALB=The Album\nTRCK=3/12\n";
    if (f.cover) expected += "APIC=image/png 3 " + fixtures::hex(cover) + "\n";
    expected += "--\n";
  }
  std::string output;
  ASSERT_EQ(run_python(script, copies, &output), 0) << output;
  EXPECT_EQ(output, expected);
}

// The 5.1 ALAC must come out as two channels, still one second long.
TEST_F(FfmpegFormatsMounted, SurroundPlaysAsStereo) {
  std::vector<uint8_t> bytes;
  ASSERT_EQ(read_all(*mount / "surround.mp3", bytes), 0);
  const DecodedMp3 decoded = decode_mp3(bytes);
  EXPECT_TRUE(decoded.clean());
  EXPECT_EQ(decoded.channels, 2);
  ASSERT_GT(decoded.sample_rate, 0);
  EXPECT_NEAR(static_cast<double>(decoded.frames()) / decoded.sample_rate, kSourceSeconds, 0.12);
}

// A file that holds no audio fails with EIO; one cut in half either has lost its header
// (an MP4's is at its end, and FFmpeg refuses an Ogg file cut inside a page) and fails its
// stat, or plays whole to the size announced from its header. The mount goes on either way.
TEST_F(FfmpegFormatsMounted, DamagedFilesFailOnlyWithoutAHeader) {
  struct stat record = {};
  EXPECT_NE(stat((*mount / "garbage.mp3").c_str(), &record), 0);
  // Checked right after the failed stat, before any other call can change errno.
  EXPECT_EQ(errno, EIO);
  for (const Format& f : kCutKinds) {
    const std::string name = "cut-" + mp3_of(f);
    SCOPED_TRACE(name);
    const std::string extension = f.extension;
    // Only formats whose header can be lost by the cut may fail their stat; any other refusal
    // fails the test.
    const bool header_lost = extension == "m4a" || extension == "opus" || extension == "oga";
    if (stat((*mount / name).c_str(), &record) != 0) {
      EXPECT_EQ(errno, EIO) << strerror(errno);
      EXPECT_TRUE(header_lost) << "a readable header was refused";
    } else {
      std::vector<uint8_t> bytes;
      ASSERT_EQ(read_all(*mount / name, bytes), 0);
      EXPECT_EQ(bytes.size(), static_cast<size_t>(record.st_size));
      const DecodedMp3 decoded = decode_mp3(bytes);
      EXPECT_TRUE(decoded.clean()) << decoded.errors << " errors";
      ASSERT_GT(decoded.sample_rate, 0);
      // FFmpeg sizes a WAV by the data it holds, not by its header.
      const double announced = extension == "wav" ? kSourceSeconds / 2 : kSourceSeconds;
      EXPECT_NEAR(static_cast<double>(decoded.frames()) / decoded.sample_rate, announced, 0.12);
    }
    // Checked after every cut file, so a mount that dies on one damaged source fails at that file.
    ASSERT_EQ(stat((*mount / "wav.mp3").c_str(), &record), 0) << "the mount is gone";
  }
}

// Unknown types are mirrored unchanged and get no MP3 name, and every converted source is also
// still readable under its own name.
TEST_F(FfmpegFormatsMounted, UnknownTypesAndSourcesPassThroughUntouched) {
  EXPECT_EQ(fixtures::read_file(*mount / "voice.ra"), fixtures::read_file(*source / "voice.ra"));
  struct stat record = {};
  EXPECT_NE(stat((*mount / "voice.mp3").c_str(), &record), 0);
  // The sources themselves stay readable under their own names.
  for (const Format& f : kFormats) {
    EXPECT_EQ(fixtures::read_file(*mount / name_of(f)), fixtures::read_file(*source / name_of(f)))
        << f.stem;
  }
}

}  // namespace
