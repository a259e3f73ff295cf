// Playlist text as a user's library may hold it: the first byte picks the format, the rest is
// the text, rewritten against a tree where one image is listed as tracks. Every name a lookup
// is asked about must lie inside IN_DIR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "playlists/rewrite_playlist.h"

namespace {

bool inside_in_dir(const std::string& directory, const std::string& name) {
  const bool in = directory == "/music" || directory.starts_with("/music/");
  const bool named = !name.empty() && name != "." && name != ".." &&
                     name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
  return in && named && directory.find("/../") == std::string::npos && !directory.ends_with("/..");
}

ShownNames shown(const std::string& directory, const std::string& name) {
  if (!inside_in_dir(directory, name)) std::abort();
  ShownNames names;
  if (name == "image.flac") {
    names.tracks = true;
    names.names = {{"01 - \xC3\x96ne.mp3", 3000, "\xC3\x96ne & <x>"}, {"02 - Two.mp3", 0, ""}};
  } else if (name.ends_with(".flac")) {
    names.names.push_back({name.substr(0, name.size() - 5) + ".mp3", 0, {}});
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr PlaylistFormat kFormats[] = {PlaylistFormat::m3u, PlaylistFormat::m3u8,
                                         PlaylistFormat::pls, PlaylistFormat::xspf};
  const PlaylistFormat format = kFormats[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  PlaylistPlace place;
  place.in_dir = "/music";
  place.mount_point = "/mnt/mp3";
  place.directory = "/music/a/b";
  place.lookup = shown;
  rewrite_playlist(format, text, place);
  return 0;
}
