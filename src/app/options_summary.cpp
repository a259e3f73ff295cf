/*
 * Writes every setting to a stream for the log, as a heading followed by one labelled line per
 * field.
 */
#include "app/options_summary.h"

#include <iomanip>

#include "app/settings.h"

namespace {

// Labels are padded to one width so that the values line up in the log.
std::ostream& label(std::ostream& out, const char* name) {
  // The newline comes before each label, so the summary ends without one. The label and its colon
  // are padded to 16 columns, wider than the longest, "statcachesize:" at 14. Left alignment stays
  // set on the stream afterwards.
  return out << '\n' << std::left << std::setw(16) << (std::string(name) + ":");
}

// basepath stays nullptr until IN_DIR is given, and streaming a null char pointer is undefined.
const char* text_or_empty(const char* text) {
  return text == nullptr ? "" : text;
}

}  // namespace

// Flags print as 0 or 1, and cachesize as a plain byte count, 1073741824 by default.
void write_options_summary(std::ostream& out) {
  out << "OLVEX options:";
  label(out, "basepath") << text_or_empty(settings.basepath);
  label(out, "bitrate") << settings.bitrate;
  label(out, "desttype") << text_or_empty(settings.desttype);
  label(out, "gainmode") << settings.gainmode;
  label(out, "gainref") << settings.gainref;
  label(out, "log_format") << text_or_empty(settings.log_format);
  label(out, "log_maxlevel") << text_or_empty(settings.log_maxlevel);
  label(out, "log_stderr") << settings.log_stderr;
  label(out, "log_syslog") << settings.log_syslog;
  label(out, "logfile") << text_or_empty(settings.logfile);
  label(out, "quality") << settings.quality;
  label(out, "statcachesize") << settings.statcachesize;
  label(out, "vbr") << settings.vbr;
  label(out, "attrcachesize") << settings.attrcachesize;
  label(out, "cachedir") << text_or_empty(settings.cachedir);
  label(out, "cachesize") << settings.cachesize;
  label(out, "id3v2_version") << settings.id3v2_version;
  label(out, "covers") << text_or_empty(settings.covers);
  label(out, "segments") << settings.segments;
  label(out, "threads") << settings.threads;
  label(out, "readahead") << settings.readahead;
  label(out, "gapless") << settings.gapless;
  label(out, "cuesheets") << settings.cuesheets;
  label(out, "playlists") << settings.playlists;
  label(out, "cover_size") << settings.cover_size;
}
