/*
 * Maps a cue sheet onto one audio image. sheet_file_for picks the sheet's FILE entry that stands
 * for the image, track_ranges turns that entry's tracks into sample ranges, and track_file_name
 * builds the name each track is listed under. The functions share no state. track_ranges compares
 * file strings exactly, so it expects a FILE string as sheet_file_for returns it. Sheet positions
 * are either samples already or CD frames of 1/75 second, which to_sample converts.
 */
#include "sheets/track_map.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "fs/entry_name.h"

namespace {

std::string base_name(const std::string& entry) {
  const size_t slash = entry.find_last_of("/\\");
  return slash == std::string::npos ? entry : entry.substr(slash + 1);
}

bool same_letters(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The cast is sound only for positions of zero or more; track_ranges rejects a negative INDEX 01
// before calling. Example in frames: 150 at 44100 Hz gives 150 * 44100 / 75 = 88200 samples, two
// seconds.
uint64_t to_sample(const Sheet& sheet, int64_t position, unsigned sample_rate) {
  const auto value = static_cast<uint64_t>(position);
  if (sheet.positions_in_samples) return value;
  // Frames of a few hours at any real rate stay far inside 64 bits.
  return value * sample_rate / 75;
}

}  // namespace

std::string name_stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<std::string> sheet_file_for(const Sheet& sheet, const std::string& image_name,
                                          const std::vector<std::string>& audio_names) {
  // Distinct FILE strings in the order they first appear, so where several entries match, the
  // earliest in the sheet wins.
  std::vector<std::string> files;
  for (const SheetTrack& track : sheet.tracks) {
    if (std::find(files.begin(), files.end(), track.file) == files.end())
      files.push_back(track.file);
  }
  // An entry naming the image itself wins before any stem match is tried.
  for (const std::string& file : files) {
    if (same_letters(base_name(file), image_name)) return file;
  }
  const std::string image_stem = name_stem(image_name);
  const auto same_stem = [&](const std::string& name) {
    return same_letters(name_stem(name), image_stem);
  };
  // The stem fallback needs exactly one audio file with that stem. With both Album.flac and
  // Album.wav present, an entry "Album.wav" could mean either, so none is returned.
  if (std::count_if(audio_names.begin(), audio_names.end(), same_stem) != 1) return std::nullopt;
  for (const std::string& file : files) {
    if (same_letters(name_stem(base_name(file)), image_stem)) return file;
  }
  return std::nullopt;
}

std::optional<std::vector<TrackRange>> track_ranges(const Sheet& sheet, const std::string& file,
                                                    unsigned sample_rate, uint64_t total_samples,
                                                    std::string& why) {
  std::vector<TrackRange> ranges;
  // Each track closes the range before it at its own first sample, and the last range stays open
  // to total_samples. Example: starts 0 and 88200 in 200000 samples give [0, 88200) and [88200,
  // 200000).
  for (const SheetTrack& track : sheet.tracks) {
    if (track.file != file) continue;
    if (track.index1 < 0) {
      why = "track " + std::to_string(track.number) + " has no INDEX 01";
      return std::nullopt;
    }
    const uint64_t first = to_sample(sheet, track.index1, sample_rate);
    if (first >= total_samples) {
      why = "track " + std::to_string(track.number) + " starts beyond the end of the audio";
      return std::nullopt;
    }
    // Starts must rise strictly, which keeps every range non-empty.
    if (!ranges.empty() && first <= ranges.back().first) {
      why = "track " + std::to_string(track.number) + " does not start after the one before";
      return std::nullopt;
    }
    if (!ranges.empty()) ranges.back().end = first;
    ranges.push_back({track.number, first, total_samples});
  }
  if (ranges.size() < 2) {
    why = "it gives this file fewer than two tracks";
    return std::nullopt;
  }
  return ranges;
}

std::string track_file_name(int number, const std::string& title, const std::string& extension,
                            const std::string& image) {
  // Sixteen bytes hold any int printed with %02d.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", number);
  // Number 7 with an empty title gives "Track 07"; number 123 gives "123".
  std::string shown = title.empty() ? "Track " + std::string(digits) : title;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above are kept, so multi-byte UTF-8 titles pass unchanged.
    if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  const std::string tail = "." + extension;
  std::string head = std::string(digits) + " - ";
  if (!image.empty()) {
    // A long image name gives way before the numbers, which keep its tracks apart.
    const std::string numbered = fit_entry_name(image, " - " + head + tail);
    // The extension handed to fit_entry_name is cut back off by its length, so the head ends in "
    // - NN - " and the title is fitted after it in the last call.
    head = numbered.substr(0, numbered.size() - tail.size());
  }
  return fit_entry_name(head + shown, tail);
}
