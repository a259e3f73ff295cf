// Inputs found by fuzzing, each with the fault it showed.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/settings_guard.h"
#include "transcode/buffer.h"
#include "transcode/output_size.h"
#include "transcode/transcoder.h"

namespace {

std::string regression(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / "regressions" / name).string();
}

std::vector<uint8_t> copied(const Buffer& buffer, uint64_t offset, uint64_t size) {
  std::vector<uint8_t> out(size, 0xAA);
  buffer.copy_into(out.data(), static_cast<int64_t>(offset), size);
  return out;
}

// Padding up to a far-away announced size is served, not stored.
TEST(PaddedBuffer, PaddingTowardsAHugeTailIsVirtual) {
  constexpr uint64_t kTail = uint64_t{1} << 40;
  Buffer buffer;
  buffer.append(std::vector<uint8_t>{1, 2, 3, 4}, true);
  buffer.set_tail(std::vector<uint8_t>{7, 8}, kTail);
  buffer.fit_head_to_tail();

  EXPECT_EQ(buffer.head_size(), kTail);
  EXPECT_EQ(buffer.total_size(), kTail + 2);
  EXPECT_TRUE(buffer.has_range(0, 16));
  EXPECT_EQ(copied(buffer, 2, 4), (std::vector<uint8_t>{3, 4, 0, 0}));
  EXPECT_EQ(copied(buffer, kTail / 2, 3), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(copied(buffer, kTail - 2, 4), (std::vector<uint8_t>{0, 0, 7, 8}));
  EXPECT_EQ(buffer.available_from(kTail - 2), 4u);
}

TEST(PaddedBuffer, OverwriteReachesIntoThePadding) {
  Buffer buffer;
  buffer.append(std::vector<uint8_t>{1, 2}, true);
  buffer.set_tail(std::vector<uint8_t>{9}, 100);
  buffer.fit_head_to_tail();
  buffer.overwrite_at(std::vector<uint8_t>{5, 6, 7}, 1);

  EXPECT_EQ(buffer.head_size(), 100u);
  EXPECT_EQ(copied(buffer, 0, 6), (std::vector<uint8_t>{1, 5, 6, 7, 0, 0}));
  EXPECT_EQ(copied(buffer, 98, 3), (std::vector<uint8_t>{0, 0, 9}));
}

TEST(PaddedBuffer, ExtendingAppendAfterPaddingKeepsTheZeros) {
  Buffer buffer;
  buffer.append(std::vector<uint8_t>{1}, true);
  buffer.set_tail(std::vector<uint8_t>{9}, 4);
  buffer.fit_head_to_tail();
  buffer.append(std::vector<uint8_t>{2}, false);  // complete already: dropped
  EXPECT_EQ(buffer.total_size(), 5u);
  buffer.append(std::vector<uint8_t>{3}, true);
  EXPECT_EQ(buffer.total_size(), 6u);
  EXPECT_EQ(copied(buffer, 0, 5), (std::vector<uint8_t>{1, 0, 0, 0, 3}));
}

// A 509-byte FLAC whose STREAMINFO claims 2^36 samples would announce an output of tens of
// gigabytes, all of it silence to make up. No file that small holds so long a stream: its
// frames are counted instead, and the output is as long as they are, read whole.
TEST(FuzzRegressions, FlacClaimingHugeLengthIsCountedInstead) {
  SettingsGuard guard;
  settings.vbr = 0;
  settings.statcachesize = 0;
  Transcoder transcoder(regression("flac_huge_total_samples.flac"));
  ASSERT_TRUE(transcoder.initialize());
  const uint64_t total = transcoder.size();
  ASSERT_LT(total, uint64_t{1} << 20);

  std::vector<char> bytes(total + 4096, 'x');
  EXPECT_EQ(transcoder.read(bytes.data(), 0, bytes.size()), static_cast<int64_t>(total));
  EXPECT_EQ(transcoder.read(bytes.data(), static_cast<int64_t>(total), 128), 0);
}

// A 2263-byte WAV whose header gives 1.7 GHz as its rate and 294 million samples. LAME
// took thousands of input samples for each it encoded, and the stream was made up to
// the announced length: minutes of work for 0.17 s of sound. No recording has such a
// rate: the stat and the open fail.
TEST(FuzzRegressions, WavWithAGigahertzSampleRateFailsAtOnce) {
  SettingsGuard guard;
  settings.statcachesize = 0;
  const std::string source = regression("wav_huge_sample_rate.wav");
  uint64_t size = 0;
  errno = 0;
  EXPECT_FALSE(measure_output_size(source, size));
  EXPECT_EQ(errno, EIO);
  Transcoder transcoder(source);
  errno = 0;
  EXPECT_FALSE(transcoder.initialize());
  EXPECT_EQ(errno, EIO);
}

// A 279-byte FLAC of more than two channels (read through FFmpeg) whose STREAMINFO claims
// 68 billion samples and that holds no frame to count: announced at gigabytes, it was made up
// with silence for as long as a reader read. A header nothing backs is not believed.
TEST(FuzzRegressions, HugeClaimWithNothingToCountFailsAtOnce) {
  Transcoder transcoder(regression("flac_surround_claiming_days.flac"));
  errno = 0;
  EXPECT_FALSE(transcoder.initialize());
  EXPECT_EQ(errno, EIO);
}

}  // namespace
