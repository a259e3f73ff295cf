/*
 * Turns the audio images of a directory that carry a usable sheet into one listed entry per track.
 * The directory's .cue files are read first, then every audio file is looked into in batches with
 * their heads prefetched. Each image whose sheet fits gives track names, prefixed by the image's
 * stem where needed, and each track's source, title and length.
 */
#include "sheets/directory_tracks.h"

#include <algorithm>
#include <map>

#include "decoders/prefetch_head.h"
#include "sheets/image_sheet.h"
#include "sheets/track_map.h"
#include "sheets/track_source.h"

namespace {

// If a sheet repeats a track number, its last track with that number wins; the pointers last only
// as long as sheet does.
std::map<int, const SheetTrack*> tracks_by_number(const Sheet& sheet) {
  std::map<int, const SheetTrack*> by_number;
  for (const SheetTrack& track : sheet.tracks) by_number[track.number] = &track;
  return by_number;
}

// One name per range, in range order: the caller pairs names and ranges by index.
std::vector<std::string> names_of(const ImageSheet& found, const std::string& extension,
                                  const std::string& prefix) {
  std::map<int, const SheetTrack*> by_number = tracks_by_number(found.sheet);
  std::vector<std::string> names;
  for (const TrackRange& range : found.ranges) {
    names.push_back(
        track_file_name(range.number, by_number[range.number]->title, extension, prefix));
  }
  return names;
}

}  // namespace

DirectoryTracks find_directory_tracks(const std::string& directory,
                                      const std::vector<std::string>& names,
                                      const std::string& extension,
                                      std::string (*listed_name)(const std::string&),
                                      const TrackListingHooks& hooks) {
  DirectoryTracks result;
  DirectorySheets sheets = read_directory_sheets(directory, names, hooks.memo);
  // Each audio file is looked into for a sheet of its own: the heads of a batch are asked
  // for at once (and serve the size read-ahead that follows a listing too), then read, on
  // as many threads as hooks.each gives. A batch is held open while it is read, so it is
  // bounded.
  constexpr size_t kBatch = 64;
  PrefetchedHeads heads(directory);
  sheets.heads = &heads;
  sheets.plain_flac = hooks.plain_flac;
  // Indexed by position in audio_names, so each look_into writes its own slot and the listing
  // order holds whatever order the threads finish in.
  std::vector<std::optional<ImageSheet>> found(sheets.audio_names.size());
  for (size_t first = 0; first < sheets.audio_names.size(); first += kBatch) {
    const size_t end = std::min(first + kBatch, sheets.audio_names.size());
    for (size_t i = first; i < end; ++i) {
      const std::string& audio = sheets.audio_names[i];
      if (!hooks.memo || !hooks.memo->holds_none(audio)) heads.prefetch(audio);
    }
    const auto look_into = [&](size_t i) {
      found[first + i] = find_image_sheet(sheets, sheets.audio_names[first + i]);
    };
    if (hooks.each) {
      hooks.each(end - first, look_into);
    } else {
      for (size_t i = 0; i < end - first; ++i) look_into(i);
    }
    heads.close_all();
  }
  // heads goes away with this function; the pointers are cleared so sheets does not keep them.
  sheets.heads = nullptr;
  sheets.plain_flac = nullptr;
  std::vector<std::pair<std::string, ImageSheet>> images;
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i]) images.emplace_back(sheets.audio_names[i], std::move(*found[i]));
  }
  if (images.empty()) return result;

  std::unordered_set<std::string> others;
  for (const std::string& name : names) others.insert(listed_name(name));
  for (const auto& [image, found] : images) others.erase(listed_name(image));

  for (const auto& [image, found] : images) {
    std::vector<std::string> track_names = names_of(found, extension, {});
    // Two or more images always prefix. A lone image is prefixed only when one of its track names
    // equals another entry's listed name, e.g. "01 - Intro.mp3" beside a file already listed under
    // that name.
    bool prefixed = images.size() > 1;
    for (const std::string& name : track_names) prefixed = prefixed || others.count(name) != 0;
    if (prefixed) track_names = names_of(found, extension, name_stem(image));

    const std::string image_path = directory + "/" + image;
    std::map<int, const SheetTrack*> by_number = tracks_by_number(found.sheet);
    for (size_t i = 0; i < track_names.size(); ++i) {
      const TrackRange& range = found.ranges[i];
      const TrackSource track{image_path, range.number, found.sheet_name};
      // 441000 samples at 44100 Hz give 10000 ms; a zero rate gives 0 instead of a division by
      // zero.
      const uint64_t milliseconds =
          found.sample_rate == 0 ? 0 : (range.end - range.first) * 1000 / found.sample_rate;
      result.tracks.push_back(
          {track_names[i], make_track_source(track), by_number[range.number]->title, milliseconds});
    }
    result.images.insert(image);
    result.inputs.push_back(image_path);
    if (!found.sheet_name.empty()) result.inputs.push_back(directory + "/" + found.sheet_name);
  }
  return result;
}
