#pragma once

#include <cstdint>
#include <string>

#include "decoders/flac_header.h"

// The size a Transcoder for source_path would give its output, worked out from the source's
// metadata alone: no encoder is set up, no tag rendered, no picture copied. false with errno
// EIO where the Transcoder would fail too.
bool measure_output_size(const std::string& source_path, uint64_t& size);

// The same for a plain FLAC file of at most two channels already open (as open_flac leaves
// it), read through that descriptor: what measure_output_size would give while the file is
// unchanged.
bool measure_flac_output_size(const std::string& source_path, OpenedFlac file, uint64_t& size);
