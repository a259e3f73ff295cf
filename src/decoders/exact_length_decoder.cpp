#include "decoders/exact_length_decoder.h"

#include <unistd.h>

#include <algorithm>

#include "decoders/silence.h"
#include "encoders/forwarding_encoder.h"
#include "encoders/ignoring_encoder.h"
#include "logging/logger.h"
#include "logging/said_once.h"

namespace {

// Takes what begin_stream announces on its way to the encoder.
class StreamWatch final : public ForwardingEncoder {
 public:
  using ForwardingEncoder::ForwardingEncoder;
  int begin_stream(uint64_t total_samples, int sample_rate, int channel_count) override {
    total = total_samples;
    rate = sample_rate;
    channels = channel_count;
    return target.begin_stream(total_samples, sample_rate, channel_count);
  }
  uint64_t total = 0;
  int rate = 0;
  int channels = 0;
};

// Passes on at most `room` samples and counts what it passed and what it dropped.
class Clip final : public ForwardingEncoder {
 public:
  Clip(Encoder& target, uint64_t room) : ForwardingEncoder(target), room(room) {}
  int encode_samples(const int32_t* const* samples, int count, int bits_per_sample) override {
    if (count <= 0) return 0;
    bits = bits_per_sample;
    const int kept = static_cast<int>(std::min<uint64_t>(room, static_cast<uint64_t>(count)));
    room -= static_cast<uint64_t>(kept);
    passed += static_cast<uint64_t>(kept);
    dropped += static_cast<uint64_t>(count - kept);
    return kept > 0 ? target.encode_samples(samples, kept, bits_per_sample) : 0;
  }
  uint64_t room;
  uint64_t passed = 0;
  uint64_t dropped = 0;
  int bits = 0;
};

// Counts the samples of the stream past the announced length, up to a bound.
class Counter final : public IgnoringEncoder {
 public:
  int encode_samples(const int32_t* const*, int count, int) override {
    counted += static_cast<uint64_t>(std::max(count, 0));
    return 0;
  }
  uint64_t counted = 0;
};

// A segment reads its source through a descriptor; the log names the file.
std::string file_name(const char* path) {
  const std::string name = path;
  if (name.rfind("/proc/self/fd/", 0) != 0) return name;
  char target[4096];
  const ssize_t n = readlink(path, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : name;
}

}  // namespace

ExactLengthDecoder::ExactLengthDecoder(std::unique_ptr<Decoder> decoder)
    : decoder(std::move(decoder)) {}

int ExactLengthDecoder::open_source(const char* path) {
  source = file_name(path);
  return decoder->open_source(path);
}

int ExactLengthDecoder::read_tags(Encoder* encoder) {
  StreamWatch watch(*encoder);
  const int status = decoder->read_tags(&watch);
  total = watch.total;
  rate = watch.rate;
  channels = watch.channels;
  return status;
}

int ExactLengthDecoder::seek_to_sample(uint64_t sample) {
  const int status = decoder->seek_to_sample(std::min(sample, total));
  if (status != 0) return status;
  position = std::min(sample, total);
  sought = true;
  ended = position >= total;
  ended_at = position;
  return 0;
}

int ExactLengthDecoder::decode_chunk(Encoder* encoder) {
  if (position >= total) {
    if (!ended) count_excess();
    ended = true;
    return 1;
  }
  if (ended) return make_up(encoder);
  Clip clip(*encoder, total - position);
  const int status = decoder->decode_chunk(&clip);
  position += clip.passed;
  if (clip.bits > 0) bits = clip.bits;
  if (status == 0) return 0;
  // A stream none of whose audio decodes is no song.
  if (status == -1 && !sought && position == 0) return -1;
  if (status == -1) {
    broken = true;
    const double seconds = rate > 0 ? static_cast<double>(position) / rate : 0;
    warn_once("could not be decoded after " + std::to_string(seconds) + " s (sample " +
              std::to_string(position) + "); the rest is silence");
  }
  ended = true;
  ended_at = position;
  return position >= total ? 1 : make_up(encoder);
}

// In pieces, as a decoder delivers: a reader near the end waits for no more than it needs.
int ExactLengthDecoder::make_up(Encoder* encoder) {
  constexpr uint64_t kPiece = 1 << 16;
  const uint64_t n = std::min(total - position, kPiece);
  if (encode_silence(*encoder, channels, n, bits) == -1) return -1;
  position += n;
  // Said by whoever reaches the end; a segment that ends before it stays quiet.
  if (position >= total && !broken) {
    // From where this decoder began to make up: a segment that started past the cut knows
    // no better, and says nothing untrue.
    warn_once("ends before its announced length of " + std::to_string(total) +
              " samples: the last " + std::to_string(total - ended_at) + ", from sample " +
              std::to_string(ended_at) + " on, are silence");
  }
  return 0;
}

// The stream runs past the length the output was sized for: how far is said, within a bound.
void ExactLengthDecoder::count_excess() {
  constexpr uint64_t kMostCounted = 1 << 20;
  Counter counter;
  int status = 0;
  while (status == 0 && counter.counted < kMostCounted) status = decoder->decode_chunk(&counter);
  if (counter.counted == 0) return;
  warn_once("runs " + std::string(counter.counted >= kMostCounted ? "more than " : "") +
            std::to_string(counter.counted) + " samples past its announced length of " +
            std::to_string(total) + "; they are dropped");
}

void ExactLengthDecoder::warn_once(const std::string& what) const {
  // The segments of one file each meet its end or its damage; the log says it once a file.
  if (!Logging::first_time(source + '\0' + what.substr(0, what.find(' ')))) return;
  Logging::Logger(Logging::WARNING) << source << " " << what << ".";
}
