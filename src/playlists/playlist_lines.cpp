/*
 * Cuts playlist text into lines that keep their own line ends, so joining every content and end
 * gives back the exact text; line_end_for picks the end to use between lines made up in place of
 * one.
 */
#include "playlists/playlist_lines.h"

std::vector<PlaylistLine> split_lines(std::string_view text) {
  std::vector<PlaylistLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    // A "\r\n" pair counts as one two-byte end, a lone "\r" or "\n" as one byte; e.g. "a\r\nb"
    // gives {"a", "\r\n"} and {"b", ""}.
    const size_t end_size = text.compare(stop, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back({text.substr(start, stop - start), text.substr(stop, end_size)});
    start = stop + end_size;
  }
  return lines;
}

std::string_view line_end_for(const PlaylistLine& line, const std::vector<PlaylistLine>& lines) {
  if (!line.end.empty()) return line.end;
  for (const PlaylistLine& other : lines) {
    if (!other.end.empty()) return other.end;
  }
  return "\n";
}
