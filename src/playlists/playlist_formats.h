#pragma once

#include <string>
#include <string_view>

#include "playlists/playlist_entry.h"

// Each format's text (without a byte-order mark) with its entries rewritten as rewrite_entry
// does; every other byte as it was.
std::string rewrite_m3u(std::string_view text, TextEncoding encoding, const PlaylistPlace& place);
std::string rewrite_pls(std::string_view text, TextEncoding encoding, const PlaylistPlace& place);
std::string rewrite_xspf(std::string_view text, const PlaylistPlace& place);
