/*
 * Rewrites an M3U playlist line by line: comment and blank lines are kept, each entry line goes
 * through rewrite_entry, and an entry that becomes several tracks is written as one line per
 * track, each with its own #EXTINF when the entry had one. Lines are joined back with their own
 * line ends.
 */
#include <strings.h>

#include <optional>

#include "playlists/playlist_formats.h"
#include "playlists/playlist_lines.h"

namespace {

struct OutputLine {
  std::string content;
  std::string_view end;
};

// An entry line: text with the spaces around it kept aside.
struct EntryText {
  std::string_view before, entry, after;
};

EntryText entry_text(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {line, {}, {}};
  const size_t last = line.find_last_not_of(" \t");
  // E.g. "  a.flac\t" splits into "  ", "a.flac" and "\t"; the spaces are put back around each
  // rewritten text.
  return {line.substr(0, first), line.substr(first, last + 1 - first), line.substr(last + 1)};
}

std::string extinf(const ShownName& track, TextEncoding encoding) {
  return "#EXTINF:" + length_in_seconds(track) + "," + encode_text_lossy(track.title, encoding);
}

}  // namespace

std::string rewrite_m3u(std::string_view text, TextEncoding encoding, const PlaylistPlace& place) {
  const std::vector<PlaylistLine> lines = split_lines(text);
  std::vector<OutputLine> out;
  const EntryStyle style{encoding, false, false};
  // The #EXTINF line that describes the next entry, as an index into out (a plain index:
  // GCC takes an optional one here for uninitialised).
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t info = kNone;
  for (const PlaylistLine& line : lines) {
    const EntryText parts = entry_text(line.content);
    if (parts.entry.empty() || parts.entry[0] == '#') {
      // The entry is copied into a std::string because a string_view need not end in a NUL; the
      // match ignores case.
      if (strncasecmp(std::string(parts.entry).c_str(), "#EXTINF:", 8) == 0) info = out.size();
      out.push_back({std::string(line.content), line.end});
      continue;
    }
    const std::optional<RewrittenEntry> rewritten = rewrite_entry(parts.entry, style, place);
    if (!rewritten) {
      out.push_back({std::string(line.content), line.end});
      // An entry left as written also drops the pending #EXTINF, so a later entry cannot take it
      // over.
      info = kNone;
      continue;
    }
    const std::string_view between = line_end_for(line, lines);
    for (size_t i = 0; i < rewritten->texts.size(); ++i) {
      const std::string content =
          std::string(parts.before) + rewritten->texts[i] + std::string(parts.after);
      const std::string_view end = i + 1 == rewritten->texts.size() ? line.end : between;
      if (rewritten->tracks && info != kNone) {
        const std::string described = extinf(rewritten->names[i], encoding);
        // The first track replaces the entry's own #EXTINF in place; each further one gets a new
        // #EXTINF just before its line. Without a preceding #EXTINF none is added.
        if (i == 0) {
          out[info].content = described;
        } else {
          out.push_back({described, between});
        }
      }
      out.push_back({content, end});
    }
    info = kNone;
  }
  std::string result;
  result.reserve(text.size() + text.size() / 4);
  for (const OutputLine& line : out) {
    result += line.content;
    result += line.end;
  }
  return result;
}
