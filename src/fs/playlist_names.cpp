/*
 * Builds the place a playlist's entries resolve against: the input root, the mount point and the
 * playlist's own directory, all without trailing slashes. It also builds a lookup from an entry's
 * directory and name to the names the mirror shows. An image listed as tracks yields those tracks,
 * but only in directories whose real path lies within the input root. Any other name yields its
 * transcoded name where to_output_name changes it, else nothing.
 */
#include "fs/playlist_names.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/settings.h"
#include "fs/path_mapping.h"
#include "sheets/track_source.h"

namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Whether directory, links followed, is IN_DIR or inside it; asked once per directory of a
// playlist.
class InsideCheck {
 public:
  explicit InsideCheck(const std::string& in_dir) : root(real_path(in_dir)) {}

  bool inside(const std::string& directory) {
    const auto [known, added] = answers.try_emplace(directory, false);
    if (!added) return known->second;
    const std::string real = real_path(directory);
    known->second =
        !root.empty() && !real.empty() &&
        (real == root || (real.starts_with(root) && real[root.size()] == '/') || root == "/");
    return known->second;
  }

 private:
  const std::string root;
  std::map<std::string, bool> answers;
};

ShownNames tracks_of_image(const DirectoryTracks& tracks, const std::string& image_path) {
  ShownNames shown;
  shown.tracks = true;
  for (const DirectoryTracks::Entry& track : tracks.tracks) {
    if (source_file(track.source) == image_path)
      shown.names.push_back({track.name, track.milliseconds, track.title});
  }
  return shown;
}

}  // namespace

PlaylistPlace playlist_place(const std::string& source) {
  PlaylistPlace place;
  place.in_dir = without_trailing_slashes(settings.basepath ? settings.basepath : "/");
  place.mount_point = without_trailing_slashes(settings.mountpoint);
  const size_t slash = source.rfind('/');
  // A playlist right under "/" has its slash at 0, so its directory is "/" rather than empty.
  place.directory = without_trailing_slashes(source.substr(0, slash == 0 ? 1 : slash));
  // Shared by every copy of the lookup, so each directory's answer is worked out once per
  // playlist.
  auto check = std::make_shared<InsideCheck>(place.in_dir);
  place.lookup = [check](const std::string& directory, const std::string& name) {
    ShownNames shown;
    if (check->inside(directory)) {
      const auto tracks = tracks_of_directory(directory);
      if (tracks && tracks->images.count(name) != 0)
        return tracks_of_image(*tracks, directory + "/" + name);
    }
    const std::string transcoded = to_output_name(name);
    if (transcoded != name) shown.names.push_back({transcoded, 0, {}});
    return shown;
  };
  return place;
}
