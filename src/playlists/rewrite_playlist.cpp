/*
 * Picks the text encoding and hands the text to its format's rewriter. A text marked as UTF-16, or
 * one of no known format, comes back unchanged. A UTF-8 mark is taken off before rewriting and put
 * back in front of the result.
 */
#include "playlists/rewrite_playlist.h"

#include "playlists/playlist_formats.h"

std::string rewrite_playlist(PlaylistFormat format, std::string_view text,
                             const PlaylistPlace& place) {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return std::string(text);
  const bool marked = text.starts_with(kUtf8Mark);
  const std::string_view body = marked ? text.substr(kUtf8Mark.size()) : text;
  // The mark or the m3u8 format settles on UTF-8; otherwise the body decides, UTF-8 where
  // well-formed, else Windows-1252. XSPF does not take this encoding and reads its own
  // declaration.
  const TextEncoding encoding =
      marked || format == PlaylistFormat::m3u8 ? TextEncoding::utf8 : guess_encoding(body);
  std::string result(marked ? kUtf8Mark : std::string_view());
  switch (format) {
    case PlaylistFormat::m3u:
    case PlaylistFormat::m3u8:
      return result + rewrite_m3u(body, encoding, place);
    case PlaylistFormat::pls:
      return result + rewrite_pls(body, encoding, place);
    case PlaylistFormat::xspf:
      return result + rewrite_xspf(body, place);
    case PlaylistFormat::none:
      break;
  }
  return std::string(text);
}
