// The MP3s of the mount checked by an independent validator, mp3val, for sources with
// no tags at all: the end of such a file is an empty ID3v1 tag, not bytes it cannot place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/id3_reader.h"
#include "support/mount.h"
#include "support/tool_fixtures.h"

namespace {

constexpr int kCommandTimeoutMs = 60000;

struct Source {
  const char* name;
  std::vector<std::string> ffmpeg_output;  // the ffmpeg options that write it
};

// No metadata is copied and the muxers write no encoder tag of their own.
const Source kTagless[] = {
    {"tagless.wav", {"-map_metadata", "-1", "-fflags", "+bitexact", "-c:a", "pcm_s16le"}},
    {"tagless.aiff", {"-map_metadata", "-1", "-fflags", "+bitexact", "-c:a", "pcm_s16be"}},
};

class Mp3valMounted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = std::make_unique<fixtures::TempDir>();
    fixtures::AudioSpec spec;
    spec.total_samples = 3 * 44100;
    const std::string wav = *source / "synthesized.wav.tmp";
    ASSERT_TRUE(fixtures::write_wav(wav, spec));
    for (const Source& s : kTagless) {
      std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav};
      argv.insert(argv.end(), s.ffmpeg_output.begin(), s.ffmpeg_output.end());
      argv.push_back(*source / s.name);
      std::string output;
      ASSERT_EQ(run_command(argv, kCommandTimeoutMs, &output), 0) << s.name << ": " << output;
    }
    unlink(wav.c_str());
  }

  static void TearDownTestSuite() { source.reset(); }

  void SetUp() override {
    SKIP_WITHOUT_FUSE();
    mount = std::make_unique<Mount>(source->path());
    ASSERT_TRUE(mount->live()) << "olvex did not mount:\n" << mount->output();
  }

  static std::unique_ptr<fixtures::TempDir> source;
  fixtures::TempDir scratch;
  std::unique_ptr<Mount> mount;
};

std::unique_ptr<fixtures::TempDir> Mp3valMounted::source;

TEST_F(Mp3valMounted, ATaglessSourceEndsInAnEmptyTagAndPassesWithoutWarning) {
  std::vector<uint8_t> empty_tag(128, 0);
  empty_tag[0] = 'T';
  empty_tag[1] = 'A';
  empty_tag[2] = 'G';
  empty_tag[127] = 255;
  for (const Source& s : kTagless) {
    SCOPED_TRACE(s.name);
    const std::string mp3 = fixtures::mp3_of(s.name);
    // The validator reads a copy, as it would a file on any disk.
    const std::string copy = scratch / mp3;
    ASSERT_EQ(run_command({"cp", *mount / mp3, copy}, kCommandTimeoutMs), 0);
    const std::vector<uint8_t> bytes = fixtures::read_file(copy);
    ASSERT_GT(bytes.size(), 128u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 128, bytes.end()), empty_tag);

    std::string output;
    ASSERT_EQ(run_command({"mp3val", copy}, kCommandTimeoutMs, &output), 0) << output;
    EXPECT_NE(output.find("Done!"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  }
}

}  // namespace
