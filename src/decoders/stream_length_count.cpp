#include "decoders/stream_length_count.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "cache/counted_length_memo.h"
#include "decoders/ffmpeg_handles.h"
#include "decoders/ffmpeg_log.h"
#include "logging/logger.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace {

// Samples a packet's own side data says to drop at its start and end (an encoder's delay and
// padding, as the MP3 demuxer reads them from a LAME tag).
int64_t skipped_in(const AVPacket* packet) {
  size_t size = 0;
  const uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (!data || size < 8) return 0;
  return static_cast<int64_t>(AV_RL32(data)) + static_cast<int64_t>(AV_RL32(data + 4));
}

// Where the container gives a block no duration of its own (a Matroska SimpleBlock), the
// codec may tell it from the bytes; otherwise the step between blocks is the best guess.
int64_t duration_of(const AVPacket* packet, const AVStream* stream, int64_t last_step) {
  if (packet->duration > 0) return packet->duration;
  const int samples = av_get_audio_frame_duration2(stream->codecpar, packet->size);
  if (samples > 0 && stream->codecpar->sample_rate > 0) {
    return av_rescale_q(samples, AVRational{1, stream->codecpar->sample_rate}, stream->time_base);
  }
  return last_step;
}

}  // namespace

uint64_t count_stream_samples(const char* path, const AVInputFormat* input, int index, int rate) {
  route_ffmpeg_log();
  AVFormatContext* opened = nullptr;
  if (rate <= 0 || avformat_open_input(&opened, path, input, nullptr) < 0) return 0;
  FormatContext format(opened);
  // Raw streams (ADTS, AC-3, DTS) have packet durations only once the codec's parser knows
  // the sample rate, which a look at the first frames tells.
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return 0;
  if (index < 0 || static_cast<unsigned>(index) >= format->nb_streams) return 0;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVStream* stream = format->streams[index];
  const int codec_rate = stream->codecpar->sample_rate > 0 ? stream->codecpar->sample_rate : rate;
  const AVRational per_sample = {1, codec_rate};
  // Where a tick is shorter than a sample (a raw stream's 1/90000 s), each packet's duration
  // rounds to its exact sample count, while their sum in ticks drifts; where it is longer
  // (Matroska's milliseconds), the timestamps' span is the best there is.
  const bool fine_ticks =
      static_cast<int64_t>(stream->time_base.num) * codec_rate < stream->time_base.den;
  Packet packet(av_packet_alloc());
  if (!packet) return 0;

  int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE, last_pts = AV_NOPTS_VALUE;
  int64_t summed = 0, rounded = 0, skipped = 0, last_step = 0;
  bool timed = true, durations_known = true;
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      durations_known = durations_known && packet->duration > 0;
      const int64_t duration = duration_of(packet.get(), stream, last_step);
      summed += duration;
      rounded += av_rescale_q(duration, stream->time_base, per_sample);
      skipped += skipped_in(packet.get());
      if (packet->pts == AV_NOPTS_VALUE) {
        timed = false;
      } else {
        if (last_pts != AV_NOPTS_VALUE && packet->pts > last_pts) {
          last_step = packet->pts - last_pts;
        }
        last_pts = packet->pts;
        first = first == AV_NOPTS_VALUE ? packet->pts : std::min(first, packet->pts);
        end =
            end == AV_NOPTS_VALUE ? packet->pts + duration : std::max(end, packet->pts + duration);
      }
    }
    av_packet_unref(packet.get());
  }
  int64_t samples = 0;
  if (fine_ticks && durations_known) {
    samples = rounded;
  } else {
    const int64_t span = timed && first != AV_NOPTS_VALUE ? end - first : summed;
    samples = av_rescale_q(span, stream->time_base, per_sample);
  }
  samples -= skipped;
  // An Opus stream's pre-skip is dropped by its decoder.
  if (stream->codecpar->codec_id == AV_CODEC_ID_OPUS) samples -= stream->codecpar->initial_padding;
  samples = av_rescale_q(samples, per_sample, AVRational{1, rate});
  return samples > 0 ? static_cast<uint64_t>(samples) : 0;
}

bool length_plausible(uint64_t samples, int64_t file_bytes) {
  // Ten minutes of digital silence packs at most 1,642 samples into a byte (FLAC with blocks
  // of 65,535); a claim beyond this only costs a count.
  constexpr int kMostSamplesPerByte = 1 << 13;
  // A pipe has no size to judge by.
  if (file_bytes <= 0) return true;
  return samples / kMostSamplesPerByte <= static_cast<uint64_t>(file_bytes);
}

uint64_t counted_stream_samples(const char* path, const AVInputFormat* input, int index, int rate) {
  // A pipe has no length to find, and a second reader would take its data.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const SourceIdentity identity = SourceIdentity::of(st);
  if (const auto known = find_counted_length(identity)) return *known;
  const uint64_t samples = count_stream_samples(path, input, index, rate);
  Logging::Logger(Logging::DEBUG) << "Counted " << samples << " samples in " << path << ".";
  if (samples > 0) remember_counted_length(identity, samples);
  return samples;
}
