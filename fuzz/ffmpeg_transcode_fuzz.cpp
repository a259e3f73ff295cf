#include <iterator>

#include "transcode_fuzz.h"

// Sources read through FFmpeg under the names that pick their demuxers, measured and
// then read as the mount does. The first byte chooses the name, so any input also
// reaches the other demuxers and, when they refuse it, the content probe.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const extensions[] = {"aac", "mka", "wav", "m4a"};
  if (size == 0) return 0;
  return fuzz_measure_and_transcode(data + 1, size - 1,
                                    extensions[data[0] % std::size(extensions)]);
}
