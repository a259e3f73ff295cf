#pragma once

#include <string>

#include "playlists/playlist_entry.h"

// Where the playlist at source (a path in IN_DIR) reads its entries from, with a lookup of the
// names the mirror shows: an image listed as tracks gives its tracks in order, any other name
// a decoder takes its transcoded name, as a link's target gets it. Directories that lead out
// of IN_DIR through a link are not looked into.
PlaylistPlace playlist_place(const std::string& source);
