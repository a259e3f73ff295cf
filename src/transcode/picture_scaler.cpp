#include "transcode/picture_scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

#include "decoders/ffmpeg_handles.h"
#include "decoders/ffmpeg_log.h"
#include "decoders/image_type.h"

namespace {

struct ScalerDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerDeleter>;

// Lanczos for a clean reduction of large scans; accurate rounding and FFmpeg's bit-exact
// paths so that no CPU's SIMD code changes the bytes.
constexpr int kScaleFlags = SWS_LANCZOS | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INP;

// What FFmpeg says of a picture it cannot decode is detail for the DEBUG log: the caller
// writes the one ERROR line.
constexpr int kQuietErrors = AV_LOG_VERBOSE - AV_LOG_ERROR;

AVCodecID codec_of(const uint8_t* data, size_t size) {
  const std::string mime = image_mime_type(data, size);
  if (mime == "image/jpeg") return AV_CODEC_ID_MJPEG;
  if (mime == "image/png") return AV_CODEC_ID_PNG;
  if (mime == "image/webp") return AV_CODEC_ID_WEBP;
  if (mime == "image/gif") return AV_CODEC_ID_GIF;
  if (mime == "image/bmp") return AV_CODEC_ID_BMP;
  return AV_CODEC_ID_NONE;
}

Frame decode(const uint8_t* data, size_t size, std::string& failure) {
  const AVCodecID id = codec_of(data, size);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!codec) {
    failure = "not an image of a known type";
    return nullptr;
  }
  CodecContext context(avcodec_alloc_context3(codec));
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!context || !packet || !frame || size > INT32_MAX ||
      av_new_packet(packet.get(), static_cast<int>(size)) < 0) {
    failure = "out of memory";
    return nullptr;
  }
  std::memcpy(packet->data, data, size);
  context->thread_count = 1;
  context->log_level_offset = kQuietErrors;
  // A picture is one key frame; without the flag some decoders wait for one.
  packet->flags |= AV_PKT_FLAG_KEY;
  if (avcodec_open2(context.get(), codec, nullptr) < 0 ||
      avcodec_send_packet(context.get(), packet.get()) < 0) {
    failure = "the image decoder refused it";
    return nullptr;
  }
  // Draining hands on a frame held back (GIF, WebP) as well.
  avcodec_send_packet(context.get(), nullptr);
  if (avcodec_receive_frame(context.get(), frame.get()) < 0 || frame->width <= 0 ||
      frame->height <= 0) {
    failure = "the image does not decode";
    return nullptr;
  }
  return frame;
}

// Fits width x height into longest x longest, keeping the aspect; at least one pixel a side.
void fit(int width, int height, int longest, int& out_width, int& out_height) {
  out_width = width;
  out_height = height;
  if (std::max(width, height) <= longest) return;
  if (width >= height) {
    out_width = longest;
    out_height = static_cast<int>((int64_t{height} * longest + width / 2) / width);
  } else {
    out_height = longest;
    out_width = static_cast<int>((int64_t{width} * longest + height / 2) / height);
  }
  out_width = std::max(out_width, 1);
  out_height = std::max(out_height, 1);
}

Frame scale(const AVFrame& source, int longest, std::string& failure) {
  int width = 0, height = 0;
  fit(source.width, source.height, longest, width, height);
  const auto format = static_cast<AVPixelFormat>(source.format);
  Scaler scaler(sws_getContext(source.width, source.height, format, width, height,
                               AV_PIX_FMT_YUV420P, kScaleFlags, nullptr, nullptr, nullptr));
  Frame scaled(av_frame_alloc());
  if (!scaler || !scaled) {
    failure = "its pixel format cannot be converted";
    return nullptr;
  }
  // JPEG's YCbCr uses the full range; a JPEG source was in it already.
  const bool full_range = source.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                          format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                          format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(scaler.get(), bt601, full_range ? 1 : 0, bt601, 1, 0, 1 << 16, 1 << 16);
  scaled->width = width;
  scaled->height = height;
  scaled->format = AV_PIX_FMT_YUV420P;
  scaled->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(scaled.get(), 0) < 0 ||
      sws_scale(scaler.get(), source.data, source.linesize, 0, source.height, scaled->data,
                scaled->linesize) != height) {
    failure = "it could not be scaled";
    return nullptr;
  }
  return scaled;
}

bool encode(AVFrame& picture, std::vector<uint8_t>& jpeg, std::string& failure) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  CodecContext context(codec ? avcodec_alloc_context3(codec) : nullptr);
  Packet packet(av_packet_alloc());
  if (!context || !packet) {
    failure = "no JPEG encoder";
    return false;
  }
  context->width = picture.width;
  context->height = picture.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->color_range = AVCOL_RANGE_JPEG;
  context->time_base = AVRational{1, 1};
  context->sample_aspect_ratio = AVRational{1, 1};
  context->thread_count = 1;
  // No version string in the file, and the integer DCT, which has no CPU-specific variant.
  context->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
  context->dct_algo = FF_DCT_INT;
  context->global_quality = kCoverQuantiser * FF_QP2LAMBDA;
  picture.quality = context->global_quality;
  picture.pts = 0;
  if (avcodec_open2(context.get(), codec, nullptr) < 0 ||
      avcodec_send_frame(context.get(), &picture) < 0 ||
      avcodec_send_frame(context.get(), nullptr) < 0 ||
      avcodec_receive_packet(context.get(), packet.get()) < 0) {
    failure = "the JPEG encoder failed";
    return false;
  }
  jpeg.assign(packet->data, packet->data + packet->size);
  return true;
}

}  // namespace

bool scale_picture(const uint8_t* data, size_t size, int longest, std::vector<uint8_t>& jpeg,
                   std::string& failure) {
  route_ffmpeg_log();
  Frame source = decode(data, size, failure);
  if (!source) return false;
  Frame scaled = scale(*source, longest, failure);
  return scaled && encode(*scaled, jpeg, failure);
}
