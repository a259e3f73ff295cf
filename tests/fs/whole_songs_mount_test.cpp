// Songs whose headers state no length or only a guess, or that are cut short, through the
// real mount: each is listed once, reads to its stat size in any order, and decodes to the
// length a player gets from the source (or, cut short, to its header's length).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "fs/cache_mount.h"
#include "support/fixtures.h"
#include "support/mp3_decode.h"

namespace {

constexpr int kToolTimeoutMs = 120000;
constexpr int kRate = 44100;
// Music-like: a chord over noise, so that an encoder's bit rate moves.
constexpr const char* kMusic =
    "-f lavfi -i aevalsrc='0.3*sin(2*PI*220*t)+0.2*sin(2*PI*277*t)+0.2*sin(2*PI*330*t)"
    "+0.1*(random(0)-0.5)':s=44100:d=4:c=stereo";

struct Source {
  const char* name;
  // A shell command that writes the source to the path in $OUT.
  std::string command;
  // Cut short: it decodes to its header's length, this many seconds, silence after the cut.
  double header_seconds;
};

std::string ffmpeg(const std::string& arguments) {
  return "ffmpeg -nostdin -v error -y " + arguments;
}

const Source kSources[] = {
    // An encoder writing to a pipe cannot go back to fill in STREAMINFO's sample count.
    {"pipe.flac", ffmpeg(std::string(kMusic) + " -c:a flac -f flac - > \"$OUT\""), 0},
    // Recorders and stream captures write Matroska and WebM live: no duration in the header.
    {"recorded.mka", ffmpeg(std::string(kMusic) + " -c:a flac -live 1 -f matroska - > \"$OUT\""),
     0},
    {"captured.webm", ffmpeg(std::string(kMusic) + " -c:a libopus -live 1 -f webm - > \"$OUT\""),
     0},
    // Silence, then music: FFmpeg guesses the length from the first frames' small bit rate.
    {"varying.aac",
     ffmpeg("-f lavfi -i anullsrc=r=44100:cl=stereo:d=3 " + std::string(kMusic) +
            " -filter_complex '[0][1]concat=n=2:v=0:a=1' -c:a aac -b:a 192k -f adts \"$OUT\""),
     0},
    // Raw AC-3 written to a pipe.
    {"raw.ac3", ffmpeg(std::string(kMusic) + " -c:a ac3 -f ac3 - > \"$OUT\""), 0},
    // A 5.1 Vorbis file of silence: FFmpeg decodes it a little shorter than its header says.
    {"surround.ogg",
     ffmpeg("-f lavfi -i anullsrc=r=48000:cl=5.1:d=4 -c:a libvorbis -f ogg \"$OUT\""), 0},
    // A FLAC cut at 60% by an interrupted copy: STREAMINFO still announces 6 s.
    {"cut.flac",
     ffmpeg(std::string(kMusic) + ":d=6 -f wav - | flac --silent -f - -o \"$OUT.whole\"") +
         " && head -c $(($(stat -c %s \"$OUT.whole\") * 6 / 10)) \"$OUT.whole\" > \"$OUT\"" +
         " && rm \"$OUT.whole\"",
     6},
};

bool make_source(const Source& s, const std::string& path) {
  return run_command({"sh", "-c", "OUT='" + path + "'; " + s.command}, kToolTimeoutMs) == 0;
}

// What a player gets from the source: FFmpeg's own decode, in seconds.
double player_seconds(const std::string& path) {
  std::string output;
  const std::string command = "ffmpeg -nostdin -v quiet -i '" + path + "' -f s16le -ac 1 -ar " +
                              std::to_string(kRate) + " - | wc -c";
  if (run_command({"sh", "-c", command}, kToolTimeoutMs, &output) != 0) return -1;
  return std::strtod(output.c_str(), nullptr) / 2 / kRate;
}

Bytes read_backwards(const std::string& path) {
  constexpr off_t kChunk = 50000;  // not a multiple of any frame or page
  const off_t size = size_of(path);
  Bytes bytes(static_cast<size_t>(size));
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  for (off_t end = size; end > 0; end -= kChunk) {
    const off_t at = std::max<off_t>(0, end - kChunk);
    EXPECT_EQ(pread(fd, bytes.data() + at, static_cast<size_t>(end - at), at), end - at) << at;
  }
  close(fd);
  return bytes;
}

class WholeSongs : public CacheMounts {
 protected:
  void SetUp() override {
    CacheMounts::SetUp();
    if (IsSkipped()) return;
    for (const Source& s : kSources) ASSERT_TRUE(make_source(s, source / s.name)) << s.name;
  }
};

TEST_F(WholeSongs, EachPlaysWholeAtItsAnnouncedSize) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--segments=off"}}) {
    auto olvex = start(options);
    ASSERT_TRUE(olvex->live()) << olvex->output();
    const std::vector<std::string> listed = sorted_listing(*olvex / "");
    for (const Source& s : kSources) {
      SCOPED_TRACE(std::string(s.name) + (options.empty() ? "" : " " + options[0]));
      const std::string name = fixtures::mp3_of(s.name);
      EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1);
      const std::string path = *olvex / name;
      const off_t size = size_of(path);
      const Bytes forwards = read_whole(path);
      ASSERT_EQ(forwards.size(), static_cast<size_t>(size));
      EXPECT_TRUE(read_backwards(path) == forwards) << "the bytes depend on the read order";

      const DecodedMp3 decoded = decode_mp3(forwards);
      EXPECT_TRUE(decoded.clean()) << decoded.errors << " errors";
      ASSERT_GT(decoded.sample_rate, 0);
      const double seconds = static_cast<double>(decoded.frames()) / decoded.sample_rate;
      const double expected =
          s.header_seconds > 0 ? s.header_seconds : player_seconds(source / s.name);
      EXPECT_NEAR(seconds, expected, 0.005);
      if (s.header_seconds > 0) {
        // Music to the cut, silence after it.
        const std::vector<int16_t>& pcm = decoded.pcm[0];
        const auto loud = [&](size_t from, size_t to) {
          return std::any_of(pcm.begin() + static_cast<long>(from),
                             pcm.begin() + static_cast<long>(to),
                             [](int16_t v) { return std::abs(v) > 64; });
        };
        EXPECT_TRUE(loud(0, pcm.size() / 2));
        EXPECT_FALSE(loud(pcm.size() * 7 / 10, pcm.size()));
      }
    }
    olvex->stop();
    EXPECT_EQ(olvex->errors(), 0) << olvex->log();
  }
}

// A length counted from the packets is counted once while the file is unchanged: not again
// for the open after a stat, nor for its segments, nor after a remount with a cache directory.
TEST_F(WholeSongs, ALengthIsCountedOnce) {
  const auto counted = [](const Session& olvex) {
    const std::string log = olvex.log();
    int count = 0;
    for (size_t at = 0; (at = log.find("Counted ", at)) != std::string::npos; ++at) {
      count += log.compare(log.find('\n', at) - 12, 12, "varying.aac.") == 0;
    }
    return count;
  };
  {
    auto olvex = start(cached());
    ASSERT_TRUE(olvex->live()) << olvex->output();
    const std::string path = *olvex / "varying.mp3";
    size_of(path);
    EXPECT_EQ(read_whole(path).size(), static_cast<size_t>(size_of(path)));
    olvex->stop();
    EXPECT_EQ(counted(*olvex), 1) << olvex->log();
  }
  // Another bit rate: no size or output of the first mount is found, and the source is opened
  // again, but its length is known.
  auto again = start(cached({"-o", "bitrate=192"}));
  ASSERT_TRUE(again->live()) << again->output();
  const std::string path = *again / "varying.mp3";
  EXPECT_EQ(read_whole(path).size(), static_cast<size_t>(size_of(path)));
  again->stop();
  EXPECT_NE(again->log().find("Opening aac source"), std::string::npos) << "not opened again";
  EXPECT_EQ(counted(*again), 0) << again->log();
}

}  // namespace
