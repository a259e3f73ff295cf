/*
 * Picks a playlist format from the text after a name's last dot, compared case-insensitively with
 * four known extensions; a name without a dot, or with any other extension, gives none.
 */
#include "playlists/playlist_format.h"

#include <strings.h>

#include <string>

PlaylistFormat playlist_format(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return PlaylistFormat::none;
  const std::string extension(name.substr(dot + 1));
  struct Known {
    const char* extension;
    PlaylistFormat format;
  };
  static constexpr Known kKnown[] = {{"m3u", PlaylistFormat::m3u},
                                     {"m3u8", PlaylistFormat::m3u8},
                                     {"pls", PlaylistFormat::pls},
                                     {"xspf", PlaylistFormat::xspf}};
  for (const Known& known : kKnown) {
    if (strcasecmp(extension.c_str(), known.extension) == 0) return known.format;
  }
  return PlaylistFormat::none;
}
