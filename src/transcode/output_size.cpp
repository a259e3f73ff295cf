/*
 * Works out an output's size by running the tag stage against a size probe for the configured
 * destination type rather than a real encoder. measure_output_size builds the decoder from the
 * source name, which may stand for a sheet track. measure_flac_output_size reuses a FLAC file that
 * is already open. Every failure returns false with errno set to EIO.
 */
#include "transcode/output_size.h"

#include <cerrno>

#include "app/settings.h"
#include "decoders/decoder.h"
#include "decoders/flac_decoder.h"
#include "encoders/encoder.h"
#include "sheets/track_decoder.h"
#include "sheets/track_source.h"
#include "transcode/tag_stage.h"

namespace {

bool fail_with_eio() {
  errno = EIO;
  return false;
}

bool measure_with(Decoder& decoder, const std::string& source_path, uint64_t& size) {
  // A null probe means the destination type has no size probe.
  std::unique_ptr<SizeProbe> probe = make_size_probe(settings.desttype);
  if (!probe) return fail_with_eio();
  // Pictures are scaled from their bytes, which a measuring read otherwise skips.
  decoder.measure_only(settings.cover_size == 0 ? PictureBytes::Skipped : PictureBytes::Read);
  // fix_tags_and_size fills this in, but measuring does not use it.
  int64_t inputs_mtime = 0;
  if (!fix_tags_and_size(decoder, *probe, source_path, inputs_mtime)) return fail_with_eio();
  size = probe->output_size();
  return true;
}

}  // namespace

bool measure_output_size(const std::string& source_path, uint64_t& size) {
  const std::string file = source_file(source_path);
  const size_t dot = file.rfind('.');
  // With no extension, no decoder can be chosen.
  if (dot == std::string::npos) return fail_with_eio();
  std::string extension = file.substr(dot + 1);
  std::unique_ptr<Decoder> decoder =
      open_decoder_for_source(make_decoder_for_source(source_path, extension), source_path, file);
  if (!decoder) return fail_with_eio();
  return measure_with(*decoder, source_path, size);
}

bool measure_flac_output_size(const std::string& source_path, OpenedFlac file, uint64_t& size) {
  // Only one or two channels are accepted on this path.
  if (file.channels < 1 || file.channels > 2) return fail_with_eio();
  FlacDecoder decoder(std::move(file));
  if (decoder.open_source(source_path.c_str()) != 0) return fail_with_eio();
  return measure_with(decoder, source_path, size);
}
