#pragma once

#include <string_view>

enum class PlaylistFormat { none, m3u, m3u8, pls, xspf };

// The playlist format a file name's extension (in any letter case) names; none for others.
PlaylistFormat playlist_format(std::string_view name);
