#include "decoders/exact_length_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/recording_encoder.h"

namespace {

// Announces `announced` samples and delivers `actual` of them (sample i has the value i + 1)
// in pieces of 100, then ends, or fails once `fail_at` samples are out.
class ScriptedDecoder final : public Decoder {
 public:
  ScriptedDecoder(uint64_t announced, uint64_t actual, int64_t fail_at)
      : announced(announced), actual(actual), fail_at(fail_at) {}
  int open_source(const char*) override { return 0; }
  int64_t source_mtime() override { return 0; }
  int read_tags(Encoder* encoder) override { return encoder->begin_stream(announced, 44100, 1); }
  int decode_chunk(Encoder* encoder) override {
    if (fail_at >= 0 && next >= static_cast<uint64_t>(fail_at)) return -1;
    if (next >= actual) return 1;
    const uint64_t n = std::min<uint64_t>(100, actual - next);
    std::vector<int32_t> piece(n);
    for (uint64_t i = 0; i < n; ++i) piece[i] = static_cast<int32_t>(next + i + 1);
    const int32_t* channels[] = {piece.data()};
    next += n;
    return encoder->encode_samples(channels, static_cast<int>(n), 16) == -1 ? -1 : 0;
  }
  // Lands on the target, or at the end where the stream stops short of it.
  int seek_to_sample(uint64_t sample) override {
    next = std::min(sample, actual);
    return 0;
  }

 private:
  uint64_t announced, actual;
  int64_t fail_at;
  uint64_t next = 0;
};

struct LengthCase {
  const char* name;
  uint64_t announced, actual;
  int64_t fail_at;  // -1: never
  int64_t seek;     // -1: from the start
  // Expected: -1 for a failed decode, else the count of real samples before the silence.
  int64_t real;
  const char* warning;  // a word of the one WARNING, or "" for none
};

class ExactLengthDecoderTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ExactLengthDecoderTest, DeliversTheAnnouncedLength) {
  const LengthCase& c = GetParam();
  // Each case its own source name: the warning is said once per file.
  const std::string source = std::string("/music/") + c.name + ".flac";
  LogCapture log(Logging::WARNING);
  ExactLengthDecoder decoder(std::make_unique<ScriptedDecoder>(c.announced, c.actual, c.fail_at));
  RecordingEncoder encoder;
  ASSERT_EQ(decoder.open_source(source.c_str()), 0);
  ASSERT_EQ(decoder.read_tags(&encoder), 0);
  EXPECT_EQ(encoder.total_samples, c.announced);
  const uint64_t start = c.seek < 0 ? 0 : static_cast<uint64_t>(c.seek);
  if (c.seek >= 0) {
    ASSERT_EQ(decoder.seek_to_sample(start), 0);
  }

  int status = 0;
  for (int guard = 0; status == 0 && guard < 10000; ++guard) {
    status = decoder.decode_chunk(&encoder);
  }
  if (c.real < 0) {
    EXPECT_EQ(status, -1);
    return;
  }
  ASSERT_EQ(status, 1);
  const std::vector<int32_t>& pcm = encoder.pcm.at(0);
  ASSERT_EQ(pcm.size(), c.announced - start);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const uint64_t at = start + i;
    const int32_t expected = at < static_cast<uint64_t>(c.real) ? static_cast<int32_t>(at + 1) : 0;
    ASSERT_EQ(pcm[i], expected) << "sample " << at;
  }
  const std::vector<std::string> lines = log.lines();
  if (*c.warning == '\0') {
    EXPECT_TRUE(lines.empty()) << log.text();
  } else {
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find(source), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ExactLengthDecoderTest,
    ::testing::Values(LengthCase{"exact", 1000, 1000, -1, -1, 1000, ""},
                      LengthCase{"short", 1000, 650, -1, -1, 650,
                                 "the last 350, from sample 650 on, are silence"},
                      LengthCase{"long", 1000, 1450, -1, -1, 1000, "runs 450 samples past"},
                      LengthCase{"fails_midway", 1000, 1000, 500, -1, 500, "could not be decoded"},
                      LengthCase{"fails_at_once", 1000, 1000, 0, -1, -1, ""},
                      LengthCase{"sought_within", 1000, 1000, -1, 730, 1000, ""},
                      LengthCase{"sought_past_its_end", 1000, 600, -1, 800, 600,
                                 "the last 200, from sample 800 on"},
                      LengthCase{"sought_then_fails", 1000, 1000, 0, 300, 300,
                                 "could not be decoded"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
