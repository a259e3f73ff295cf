#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

// A playlist (.m3u, .m3u8, .pls, .xspf) of the source tree is shown with its entries rewritten
// to the names the mirror shows, made afresh from its current text at each stat and open.

// record (source's own) given the rewritten text's size; unchanged for any other file.
void playlist_attributes(const std::string& source, struct stat* record);

// The rewritten text of the playlist at source, read from fd (borrowed); none for any other
// file, which is read as it is.
std::optional<std::string> shown_playlist(const std::string& source, int fd);
