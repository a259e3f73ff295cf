#pragma once

#include <sys/types.h>

#include "decoders/decoder.h"
#include "decoders/head_reader.h"

class Encoder;

enum class ScanResult { Done, Failed, NotHandled };

// Reads a FLAC file's metadata blocks directly, for the size of its output alone: the same
// calls into the encoder as FlacDecoder's read_tags makes, in the same order, except that
// with PictureBytes::Skipped pictures come with their length and no data (libFLAC would read
// every byte of a cover).
// NotHandled, with nothing passed on, for anything but a plain, well-formed layout: the
// caller then reads the file with libFLAC, whose verdict is the one that counts.
// The file, file_size bytes long (a file cut short inside its metadata is libFLAC's to
// judge), is read with pread, so its offset stays where it was.
ScanResult scan_flac_metadata(const HeadReader& file, off_t file_size, PictureBytes pictures,
                              Encoder& encoder);
