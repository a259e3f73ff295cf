#include "cache/output_fingerprint.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
#include <sstream>

#include "app/settings.h"
#include "encoders/encoder.h"

std::string output_fingerprint() {
  std::ostringstream text;
  text.precision(9);  // enough for any float to come back unchanged
  // statcachesize only matters as on or off: it decides whether sizes are exact.
  text << "r" << kOutputRevision << ";t=" << settings.desttype << ";b=" << settings.bitrate
       << ";v=" << settings.vbr << ";q=" << settings.quality << ";g=" << settings.gainmode << ","
       << settings.gainref << ";x=" << (settings.statcachesize != 0 ? 1 : 0)
       << ";id3v2=" << settings.id3v2_version << ";c=" << settings.covers
       << ";seg=" << settings.segments << ";gap=" << settings.gapless
       << encoder_libraries(settings.desttype);
  // Scaled pictures' bytes, and so the sizes, depend on the libraries that make them; the
  // revision is raised when the way they are made (picture_scaler.cpp) changes.
  if (settings.cover_size > 0) {
    text << ";cover=" << settings.cover_size << ",r1,lavc=" << avcodec_version()
         << ",sws=" << swscale_version();
  }
  return text.str();
}
