/*
 * Checks that output_fingerprint() changes when any setting that shapes the output changes, and
 * stays the same for settings that only tune caching, logging or debugging. Each test holds a
 * SettingsGuard, so its edits to the global settings are undone when it ends.
 */
#include "cache/output_fingerprint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/settings.h"
#include "support/settings_guard.h"

namespace {

// One named edit to the global settings. The name is streamed into the failure message, so a
// failing case can be told apart from the others.
struct Change {
  const char* name;
  std::function<void()> apply;
};

// Each setting that shapes the output bytes or size gives another fingerprint.
TEST(OutputFingerprint, ChangesWithEverySettingThatShapesTheOutput) {
  const Change changes[] = {
      {"desttype", [] { settings.desttype = "ogg"; }},
      {"desttype opus", [] { settings.desttype = "opus"; }},
      {"bitrate", [] { settings.bitrate = 320; }},
      {"vbr", [] { settings.vbr = 1; }},
      {"quality", [] { settings.quality = 2; }},
      {"gainmode", [] { settings.gainmode = 2; }},
      {"gainref", [] { settings.gainref = 89.5f; }},
      {"gainref in the last digit", [] { settings.gainref = 89.000008f; }},
      {"statcachesize on", [] { settings.statcachesize = 100; }},
      {"id3v2_version", [] { settings.id3v2_version = 3; }},
      {"covers", [] { settings.covers = "none"; }},
  };
  SettingsGuard guard;
  const std::string base = output_fingerprint();
  for (const Change& change : changes) {
    // A fresh guard for each change restores the settings before the next case. Every change is
    // then compared against the same untouched base, not stacked on the earlier ones.
    SettingsGuard inner;
    change.apply();
    EXPECT_NE(output_fingerprint(), base) << change.name;
  }
}

// An Opus output depends on libopus and libswresample; an MP3 output's fingerprint names neither.
TEST(OutputFingerprint, NamesTheLibrariesOfItsFormat) {
  SettingsGuard guard;
  EXPECT_EQ(output_fingerprint().find(";opus="), std::string::npos);
  settings.desttype = "opus";
  EXPECT_NE(output_fingerprint().find(";opus=libopus "), std::string::npos);
}

TEST(OutputFingerprint, IgnoresWhatDoesNotShapeTheOutput) {
  SettingsGuard guard;
  settings.statcachesize = 10;
  const std::string on = output_fingerprint();
  settings.statcachesize = 5000;  // only on or off matters
  settings.log_maxlevel = "DEBUG";
  settings.attrcachesize = 7;
  settings.cachesize = 12345;
  settings.debug = 1;
  EXPECT_EQ(output_fingerprint(), on);
}

}  // namespace
