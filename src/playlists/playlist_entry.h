#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playlists/text_encoding.h"

// One name the mirror shows for a source a playlist names; a track also carries what an
// entry's length and title lines say of it.
struct ShownName {
  std::string name;
  uint64_t milliseconds = 0;  // tracks only
  std::string title;          // tracks only, UTF-8
};

// A track's length in whole seconds, as M3U's #EXTINF and PLS's LengthN give it.
std::string length_in_seconds(const ShownName& track);

// What the mirror shows for a source: nothing where it shows it under its own name, one other
// name, or an image's tracks in order.
struct ShownNames {
  std::vector<ShownName> names;
  bool tracks = false;
};

// Asked with a directory inside IN_DIR and an entry name in it, both as bytes of the file system.
using NameLookup = std::function<ShownNames(const std::string& directory, const std::string& name)>;

// Where a playlist's entries are read from. No entry is looked up outside in_dir.
struct PlaylistPlace {
  std::string in_dir;       // absolute, without a trailing "/"
  std::string mount_point;  // absolute; empty where unknown, and absolute entries stay then
  std::string directory;    // the playlist's own directory: in_dir or below it
  NameLookup lookup;
};

// How an entry is written in its playlist.
struct EntryStyle {
  TextEncoding encoding = TextEncoding::utf8;
  bool uri = false;  // a URI reference, percent-encoded, as XSPF's locations are
  bool xml = false;  // XML character data
};

// An entry as the mirror shows it: one text per shown name, written in the entry's style.
struct RewrittenEntry {
  std::vector<std::string> texts;
  std::vector<ShownName> names;
  bool tracks = false;
};

// none where the entry stays as it is: a URL, a path that leaves in_dir, text that does not
// decode, a name the new one cannot be written in, or a source shown under its own name.
// Only the entry's last component changes (and for an absolute one in_dir, which becomes the
// mount point); what comes before it is kept as written.
std::optional<RewrittenEntry> rewrite_entry(std::string_view entry, const EntryStyle& style,
                                            const PlaylistPlace& place);
