/*
 * Rewrites one playlist entry, a plain path or a file URI with an empty or localhost authority, to
 * the names the mirror shows. Each component is decoded, the path is resolved to components below
 * in_dir, place.lookup gives the shown names of the last one, and each name is encoded back in the
 * entry's style behind the entry's own prefix. Any step that fails gives none, and the entry stays
 * as written.
 */
#include "playlists/playlist_entry.h"

#include <strings.h>

#include <cctype>

#include "playlists/uri_text.h"

namespace {

// The length of a URI scheme before its ":", or 0. One letter is a drive ("C:"), not a scheme.
size_t scheme_length(std::string_view entry) {
  if (entry.empty() || !std::isalpha(static_cast<unsigned char>(entry[0]))) return 0;
  for (size_t i = 1; i < entry.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(entry[i]);
    if (c == ':') return i >= 2 ? i : 0;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool same_letters(std::string_view a, std::string_view b) {
  // Comparing sizes first keeps strncasecmp within both views, which need not end in a NUL.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    // Empty parts are kept so that indexes match the raw text: "/a//b" gives "", "a", "", "b".
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// A component as file-system bytes; none where it does not decode or could not be one.
std::optional<std::string> decode_component(std::string_view raw, const EntryStyle& style,
                                            bool uri) {
  std::string text(raw);
  if (style.xml) {
    auto unescaped = xml_unescape(text);
    if (!unescaped) return std::nullopt;
    text = std::move(*unescaped);
  }
  if (uri) {
    auto decoded = percent_decode(text);
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  } else {
    text = decode_text(text, style.encoding);
  }
  // A decoded "/" or NUL, as from "%2F", could not be part of a single file name.
  if (text.find('/') != std::string::npos || text.find('\0') != std::string::npos)
    return std::nullopt;
  return text;
}

// File-system bytes written back as the entry writes its text.
std::optional<std::string> encode_path(const std::string& bytes, const EntryStyle& style, bool uri,
                                       bool lower_hex) {
  if (uri) return percent_encode(bytes, true, lower_hex);
  auto text = encode_text(bytes, style.encoding);
  if (text && style.xml) return xml_escape(*text);
  return text;
}

// The components below in_dir that the decoded path names, ".." followed; none where it climbs
// out of in_dir or names no file.
std::optional<std::vector<std::string>> resolve(std::vector<std::string> below,
                                                const std::vector<std::string>& decoded,
                                                size_t from) {
  // E.g. from the playlist's directory [x] below in_dir, "../y.flac" pops x and pushes y.flac,
  // giving [y.flac]; "../../y.flac" would climb above in_dir and gives none.
  for (size_t i = from; i < decoded.size(); ++i) {
    const std::string& part = decoded[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (below.empty()) return std::nullopt;
      below.pop_back();
    } else {
      below.push_back(part);
    }
  }
  const std::string& last = decoded.back();
  // The last decoded part must itself name a file: "a/" or "a/.." is refused even where the rest
  // resolves.
  if (below.empty() || last.empty() || last == "." || last == "..") return std::nullopt;
  return below;
}

std::vector<std::string> owned_components(std::string_view path) {
  std::vector<std::string> parts;
  for (std::string_view part : split_components(path)) {
    if (!part.empty()) parts.emplace_back(part);
  }
  return parts;
}

}  // namespace

std::string length_in_seconds(const ShownName& track) {
  // Rounded to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
  return std::to_string((track.milliseconds + 500) / 1000);
}

std::optional<RewrittenEntry> rewrite_entry(std::string_view entry, const EntryStyle& style,
                                            const PlaylistPlace& place) {
  // head: what comes before the path ("file://" and an authority), kept as written.
  std::string_view head;
  std::string_view path = entry;
  bool uri = style.uri;
  if (const size_t scheme = scheme_length(entry); scheme != 0) {
    if (!same_letters(entry.substr(0, scheme), "file")) return std::nullopt;
    std::string_view rest = entry.substr(scheme + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    const size_t path_start = rest.find('/', 2);
    if (path_start == std::string_view::npos) return std::nullopt;
    const std::string_view authority = rest.substr(2, path_start - 2);
    if (!authority.empty() && !same_letters(authority, "localhost")) return std::nullopt;
    head = entry.substr(0, scheme + 1 + path_start);
    path = entry.substr(head.size());
    uri = true;
  }
  if (path.empty() || (uri && path.find_first_of("?#") != std::string_view::npos))
    return std::nullopt;

  const std::vector<std::string_view> raw = split_components(path);
  std::vector<std::string> decoded;
  for (std::string_view part : raw) {
    auto bytes = decode_component(part, style, uri);
    if (!bytes) return std::nullopt;
    decoded.push_back(std::move(*bytes));
  }

  const std::vector<std::string> in_dir = owned_components(place.in_dir);
  const bool absolute = path[0] == '/';
  std::vector<std::string> start;
  size_t from = 0;
  if (absolute) {
    // Only a path that begins with in_dir as it is written is in it.
    if (place.mount_point.empty() || decoded.size() < in_dir.size() + 2) return std::nullopt;
    for (size_t i = 0; i < in_dir.size(); ++i) {
      if (decoded[i + 1] != in_dir[i]) return std::nullopt;
    }
    from = in_dir.size() + 1;
  } else {
    if (place.directory.compare(0, place.in_dir.size(), place.in_dir) != 0) return std::nullopt;
    // A relative entry starts from the playlist's directory, given as its components below in_dir.
    start = owned_components(std::string_view(place.directory).substr(place.in_dir.size()));
  }
  const auto below = resolve(std::move(start), decoded, from);
  if (!below) return std::nullopt;

  std::string directory = place.in_dir;
  for (size_t i = 0; i + 1 < below->size(); ++i) directory += "/" + (*below)[i];
  ShownNames shown = place.lookup(directory, below->back());
  if (shown.names.empty()) return std::nullopt;
  // A single name equal to the source's own is no change, so the entry is left as written.
  if (!shown.tracks && shown.names.size() == 1 && shown.names[0].name == below->back())
    return std::nullopt;

  const bool lower_hex = uses_lower_hex(entry);
  std::string prefix(head);
  const size_t last_slash = path.rfind('/');
  if (absolute) {
    auto mount = encode_path(place.mount_point, style, uri, lower_hex);
    if (!mount) return std::nullopt;
    // The text after in_dir's last component, up to the entry's last component.
    size_t kept = 0;
    for (size_t i = 0; i < from; ++i) kept += raw[i].size() + 1;
    // kept counts the raw text of the first from components, each with its slash. For
    // "/music/sub/a.flac" with in_dir "/music", kept is 7 and last_slash 10, so "/sub/" follows
    // the mount point; for "/music/a.flac" only "/" does.
    prefix += *mount + std::string(path.substr(kept - 1, last_slash + 2 - kept));
  } else if (last_slash != std::string_view::npos) {
    prefix += path.substr(0, last_slash + 1);
  }

  RewrittenEntry rewritten;
  rewritten.tracks = shown.tracks;
  for (ShownName& name : shown.names) {
    auto text = uri ? std::optional(percent_encode(name.name, false, lower_hex))
                    : encode_path(name.name, style, false, lower_hex);
    // One name that cannot be written in the entry's style leaves the whole entry as it is.
    if (!text) return std::nullopt;
    rewritten.texts.push_back(prefix + *text);
    rewritten.names.push_back(std::move(name));
  }
  return rewritten;
}
