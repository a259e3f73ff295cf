/*
 * Decodes one track of a cue-sheet image as if it were a file of its own, wrapping the image's
 * decoder. open_source finds the track's sheet again. read_tags runs the image's tags through
 * ImageTagFilter, which drops what the sheet replaces and fixes the track's range once the image
 * announces its stream, and then adds the sheet's tags. decode_chunk passes the image's samples
 * through SampleWindow so only that range reaches the encoder. The calls must come in that order,
 * since read_tags sets the range and channel count that decoding uses.
 */
#include "sheets/track_decoder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "decoders/tag_kinds.h"
#include "decoders/vorbis_comments.h"
#include "encoders/forwarding_encoder.h"
#include "handles/dir_handle.h"
#include "logging/logger.h"

namespace {

// Sizes the channel pointer array in SampleWindow; begin_stream refuses more channels.
constexpr int kMaxChannels = 64;

std::vector<std::string> directory_names(const std::string& directory) {
  std::vector<std::string> names;
  DirHandle dir(opendir(directory.c_str()));
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

std::string track_title(const SheetTrack& track) {
  if (!track.title.empty()) return track.title;
  // Track 7 becomes "Track 07", track 12 "Track 12".
  return "Track " + std::string(track.number < 10 ? "0" : "") + std::to_string(track.number);
}

// The sheet's tags of one track as comment entries, so that they take the same path as an
// image's own tags (ReplayGain included). Empty values are left out.
std::vector<Comment> sheet_comments(const Sheet& sheet, const SheetTrack& track, size_t total) {
  std::vector<Comment> comments = {
      {"TITLE", track_title(track)},
      {"ARTIST", track.performer.empty() ? sheet.performer : track.performer},
      {"COMPOSER", track.songwriter.empty() ? sheet.songwriter : track.songwriter},
      {"ALBUM", sheet.title},
      {"ALBUMARTIST", sheet.performer},
      {"TRACKNUMBER", std::to_string(track.number)},
      {"TRACKTOTAL", std::to_string(total)},
      {"DATE", sheet.date},
      {"GENRE", sheet.genre},
      {"DISCNUMBER", sheet.disc_number},
      {"DISCTOTAL", sheet.total_discs},
      {"REPLAYGAIN_ALBUM_GAIN", sheet.replaygain_album_gain},
      {"REPLAYGAIN_TRACK_GAIN", track.replaygain_gain},
  };
  // Because empty ones go, ImageTagFilter does not drop the image's own value for such a tag.
  std::erase_if(comments, [](const Comment& c) { return c.value.empty(); });
  return comments;
}

bool is_gain(const Comment& comment) {
  return comment.name.starts_with("REPLAYGAIN_");
}

// The image's own tags, less those the sheet replaces, and the track's length: place maps
// the sheet onto the image's stream once its length is known.
using Placement = std::function<const TrackRange*(uint64_t total_samples, unsigned sample_rate)>;

class ImageTagFilter final : public ForwardingEncoder {
 public:
  ImageTagFilter(Encoder& target, const std::vector<Comment>& replaced, Placement place,
                 int& channels)
      : ForwardingEncoder(target), place(std::move(place)), stream_channels(channels) {
    // Title and track number and total always come from the sheet; each sheet comment whose name
    // tag_kinds knows adds its kind.
    dropped = {Title, TrackNumber, TrackTotal};
    for (const Comment& comment : replaced) {
      if (auto kind = tag_kinds.find(comment.name); kind != tag_kinds.end()) {
        dropped.insert(kind->second);
      }
      sheet_has_gain = sheet_has_gain || is_gain(comment);
    }
  }

  int begin_stream(uint64_t total_samples, int sample_rate, int channels) override {
    // No range (the sheet no longer fits or lacks the track) or more than kMaxChannels channels
    // fails the stream.
    const TrackRange* range = sample_rate > 0 ? place(total_samples, sample_rate) : nullptr;
    if (!range || channels > kMaxChannels) return -1;
    // The channel count is written back to TrackDecoder for SampleWindow; the encoder is told the
    // track's length, so a range from 441000 to 882000 announces 441000 samples.
    stream_channels = channels;
    return target.begin_stream(range->end - range->first, sample_rate, channels);
  }
  void add_text_tag(int kind, const char* value) override {
    if (dropped.count(kind) == 0) target.add_text_tag(kind, value);
  }
  void apply_gain(double decibels) override {
    if (!sheet_has_gain) target.apply_gain(decibels);
  }

 private:
  Placement place;
  int& stream_channels;
  std::set<int> dropped;
  bool sheet_has_gain = false;
};

// Passes on only the samples from skip on, and no more than remaining of them.
class SampleWindow final : public ForwardingEncoder {
 public:
  SampleWindow(Encoder& target, int channels, uint64_t& skip, uint64_t remaining)
      : ForwardingEncoder(target), channel_count(channels), skip(skip), remaining(remaining) {}

  int encode_samples(const int32_t* const* channels, int count, int bits_per_sample) override {
    consumed += static_cast<uint64_t>(count);
    // count 4096, skip 1000, remaining 2000: the first 1000 are dropped, 2000 are kept, the last
    // 1096 are not passed on, and skip and remaining end at 0.
    const uint64_t dropped = std::min<uint64_t>(skip, static_cast<uint64_t>(count));
    skip -= dropped;
    const uint64_t kept = std::min<uint64_t>(static_cast<uint64_t>(count) - dropped, remaining);
    // A chunk wholly skipped or past the track's end is swallowed with success.
    if (kept == 0) return 0;
    remaining -= kept;
    const int32_t* shifted[kMaxChannels];
    for (int c = 0; c < channel_count; ++c) shifted[c] = channels[c] + dropped;
    return target.encode_samples(shifted, static_cast<int>(kept), bits_per_sample);
  }

  uint64_t consumed = 0;

 private:
  int channel_count;
  // Refers to TrackDecoder's skip, so a skip longer than one chunk carries into the next.
  uint64_t& skip;
  uint64_t remaining;
};

}  // namespace

TrackDecoder::TrackDecoder(TrackSource track, std::unique_ptr<Decoder> image_decoder)
    : track(std::move(track)), image(std::move(image_decoder)) {}

// The path argument is ignored; the image path from the track source is opened.
int TrackDecoder::open_source(const char*) {
  const size_t slash = track.image.rfind('/');
  const std::string directory = track.image.substr(0, slash);
  const std::string image_name = track.image.substr(slash + 1);
  // Of the directory's sheets only the track's own is read again: the listing chose it.
  std::vector<std::string> names = directory_names(directory);
  // An empty sheet_name removes every .cue, leaving only the embedded sheet to find; otherwise the
  // track's own .cue is the only one left.
  std::erase_if(names, [&](const std::string& name) {
    return name != track.sheet_name && is_sheet_name(name);
  });
  const DirectorySheets sheets = read_directory_sheets(directory, names);
  auto sheet = locate_image_sheet(sheets, image_name);
  const auto here = [&](const SheetTrack& t) {
    return t.number == track.number && t.file == sheet->file;
  };
  // The sheet must still be found under the same name and hold this track number for the same
  // FILE.
  if (!sheet || sheet->sheet_name != track.sheet_name ||
      std::none_of(sheet->sheet.tracks.begin(), sheet->sheet.tracks.end(), here)) {
    Logging::Logger(Logging::ERROR)
        << "Track " << track.number << " of " << track.image << " is no longer in its sheet.";
    return -1;
  }
  located = std::move(*sheet);
  return image->open_source(track.image.c_str());
}

// A changed sheet changes the track as much as a changed image does.
int64_t TrackDecoder::source_mtime() {
  int64_t mtime = image->source_mtime();
  if (track.sheet_name.empty()) return mtime;
  const std::string sheet_path =
      track.image.substr(0, track.image.rfind('/') + 1) + track.sheet_name;
  struct stat st;
  // A .cue that cannot be stat'ed is left out; a later .cue mtime wins.
  if (stat(sheet_path.c_str(), &st) == 0) mtime = std::max<int64_t>(mtime, st.st_mtime);
  return mtime;
}

// The image's length is first known as its decoder announces its stream: only then are the
// sheet's tracks placed in it.
const TrackRange* TrackDecoder::place(uint64_t total_samples, unsigned sample_rate) {
  // The range is copied into the member so the returned pointer outlives fitted; track_total
  // becomes the number of ranges fitted.
  auto fitted = fit_image_sheet(track.image, located, total_samples, sample_rate);
  if (!fitted) return nullptr;
  for (const TrackRange& candidate : fitted->ranges) {
    if (candidate.number != track.number) continue;
    range = candidate;
    track_total = fitted->ranges.size();
    return &range;
  }
  return nullptr;
}

int TrackDecoder::read_tags(Encoder* encoder) {
  const auto own = std::find_if(located.sheet.tracks.begin(), located.sheet.tracks.end(),
                                [&](const SheetTrack& t) { return t.number == track.number; });
  const auto placement = [this](uint64_t total, unsigned rate) { return place(total, rate); };
  // The list built with a total of 0 only decides which image tags to drop; the real total is
  // known once the image's stream is announced.
  ImageTagFilter filter(*encoder, sheet_comments(located.sheet, *own, 0), placement, channels);
  if (image->read_tags(&filter) == -1) return -1;
  if (track_total == 0) return -1;  // no stream was announced
  CommentScan scan(encoder);
  for (const Comment& comment : sheet_comments(located.sheet, *own, track_total)) {
    scan.take(comment);
  }
  scan.finish();
  // Not a comment name of the image's tags, which pass no comment on.
  if (!located.sheet.comment.empty())
    encoder->add_text_tag(CommentText, located.sheet.comment.c_str());
  return 0;
}

// Seeks the image where it can; otherwise decodes from where it is and drops up to there.
int TrackDecoder::start_at(uint64_t image_sample) {
  skip = 0;
  // Without seeking, position 100000 and a target of 300000 give skip 200000, which is dropped as
  // decoding runs on; a target behind position fails.
  if (image->seek_to_sample(image_sample) == 0) {
    position = image_sample;
  } else if (image_sample >= position) {
    skip = image_sample - position;
  } else {
    return -1;
  }
  started = true;
  return 0;
}

int TrackDecoder::seek_to_sample(uint64_t sample) {
  // sample counts from the track's start; its full length is accepted and ends decoding at once.
  if (sample > range.end - range.first) return -1;
  return start_at(range.first + sample);
}

int TrackDecoder::decode_chunk(Encoder* encoder) {
  if (!started && start_at(range.first) == -1) return -1;
  // The next image sample to pass on, counting those still to skip.
  const uint64_t next = position + skip;
  if (next >= range.end) return 1;
  SampleWindow window(*encoder, channels, skip, range.end - next);
  const int status = image->decode_chunk(&window);
  position += window.consumed;
  if (status == -1) return -1;
  if (position + skip >= range.end) return 1;
  // The image reported its end (1) before range.end was reached.
  if (status == 1) {
    Logging::Logger(Logging::ERROR) << "The image ends inside track " << track.number << ".";
    return -1;
  }
  return 0;
}

std::unique_ptr<Decoder> make_decoder_for_source(const std::string& source,
                                                 std::string& extension) {
  auto track = parse_track_source(source);
  // A track source gets the decoder for its image's path, wrapped; any other source gets a plain
  // one.
  if (!track) return make_source_decoder(source, extension);
  auto image = make_source_decoder(track->image, extension);
  if (!image) return nullptr;
  return std::make_unique<TrackDecoder>(std::move(*track), std::move(image));
}

std::unique_ptr<Decoder> open_decoder_for_source(std::unique_ptr<Decoder> decoder,
                                                 const std::string& source,
                                                 const std::string& path) {
  if (!decoder) return nullptr;
  // A track must stay a track: a probe would read its whole image instead.
  if (parse_track_source(source)) {
    return decoder->open_source(path.c_str()) == 0 ? std::move(decoder) : nullptr;
  }
  return open_source_decoder(std::move(decoder), path);
}
