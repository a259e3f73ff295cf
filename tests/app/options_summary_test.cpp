/*
 * Checks the text write_options_summary writes for the global settings: a header line, then one
 * label and value line per setting, with every value starting in the same column. Each test holds
 * a SettingsGuard and starts from default_settings with only basepath and the values under test
 * changed.
 */
#include "app/options_summary.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/settings.h"
#include "support/settings_guard.h"

namespace {

// Captures the whole summary as one string, so a test can compare it exactly or search it.
std::string summary() {
  std::ostringstream out;
  write_options_summary(out);
  return out.str();
}

TEST(OptionsSummary, DefaultsWithAlignedLabels) {
  SettingsGuard guard;
  settings = default_settings;
  settings.basepath = "/music";
  // The last line has no trailing newline, so this exact match also proves nothing follows
  // cover_size; each label is padded to 16 characters, so "basepath:" (9) gets 7 spaces and
  // "statcachesize:" (14) gets 2.
  EXPECT_EQ(summary(),
            "OLVEX options:\n"
            "basepath:       /music\n"
            "bitrate:        128\n"
            "desttype:       mp3\n"
            "gainmode:       1\n"
            "gainref:        89\n"
            "log_format:     [%T] tid=%I %L: %M\n"
            "log_maxlevel:   INFO\n"
            "log_stderr:     0\n"
            "log_syslog:     0\n"
            "logfile:        \n"
            "quality:        5\n"
            "statcachesize:  0\n"
            "vbr:            0\n"
            "attrcachesize:  50000\n"
            "cachedir:       \n"
            "cachesize:      1073741824\n"
            "id3v2_version:  4\n"
            "covers:         embedded\n"
            "segments:       1\n"
            "threads:        0\n"
            "readahead:      60\n"
            "gapless:        1\n"
            "cuesheets:      1\n"
            "playlists:      1\n"
            "cover_size:     0");
}

TEST(OptionsSummary, ShowsChangedValues) {
  SettingsGuard guard;
  settings = default_settings;
  settings.basepath = "/m";
  settings.gainref = 92.25f;
  settings.statcachesize = 4000000000u;
  settings.quality = -1;
  settings.logfile = "/var/log/o.log";
  const std::string text = summary();
  // Each value is searched with a newline on both sides, so it must be the whole line: 92.25 shows
  // the float is not rounded, and 4000000000 (above the int maximum of 2147483647) shows
  // statcachesize is printed unsigned.
  EXPECT_NE(text.find("\ngainref:        92.25\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nstatcachesize:  4000000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nquality:        -1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nlogfile:        /var/log/o.log\n"), std::string::npos) << text;
}

}  // namespace
