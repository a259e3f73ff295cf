#pragma once

#include "playlists/playlist_entry.h"

// A source tree at /music as the mirror would show it: /music/album/image.flac is listed as two
// tracks, every other .flac or .ogg as its .mp3, and lookups are recorded.
inline PlaylistPlace music_place(std::vector<std::string>* asked = nullptr) {
  PlaylistPlace place;
  place.in_dir = "/music";
  place.mount_point = "/mnt/mp3";
  place.directory = "/music/album";
  place.lookup = [asked](const std::string& directory, const std::string& name) {
    if (asked) asked->push_back(directory + "|" + name);
    ShownNames shown;
    if (directory == "/music/album" && name == "image.flac") {
      shown.tracks = true;
      shown.names = {{"01 - \xC3\x96ne.mp3", 3000, "\xC3\x96ne"}, {"02 - Two.mp3", 2400, "Two"}};
      return shown;
    }
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    if (extension == ".flac" || extension == ".ogg")
      shown.names.push_back({name.substr(0, dot) + ".mp3", 0, {}});
    return shown;
  };
  return place;
}
