#pragma once

#include <string>
#include <string_view>

#include "playlists/playlist_entry.h"
#include "playlists/playlist_format.h"

// text, a playlist of format, as the mirror shows it: every entry that names a source the
// mirror shows under another name rewritten to that name, everything else byte for byte. A
// UTF-8 byte-order mark is kept; a text in UTF-16 is given back as it is.
std::string rewrite_playlist(PlaylistFormat format, std::string_view text,
                             const PlaylistPlace& place);
