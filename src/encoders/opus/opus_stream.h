#pragma once

#include <cstdint>

// Ogg Opus runs at 48 kHz whatever the source's rate; every packet holds one 20 ms frame.
constexpr int kOpusRate = 48000;
constexpr int kFrameSamples = 960;

// Everything an Opus output's layout follows from: with hard CBR every packet has one length,
// and every page holds a fixed number of packets, so each page's place, sequence number and
// granule position, and the file's size, are known before any audio is encoded.
//
// The file is the OpusHead page, the OpusTags packet cut into as many pages as it needs, then
// the audio pages: packets_per_page packets each, the last page taking the rest.
struct OpusStream {
  int channels = 0;
  int input_rate = 0;           // the source's, recorded in OpusHead
  uint64_t source_samples = 0;  // at input_rate
  uint64_t samples = 0;         // at 48 kHz: what a decoder returns after the pre-skip
  int pre_skip = 0;             // the encoder's lookahead
  int packet_bytes = 0;
  int packets_per_page = 0;
  int64_t frames = 0;       // packets: enough for the pre-skip and every sample
  uint64_t tags_bytes = 0;  // the OpusTags packet
  int16_t output_gain = 0;  // Q7.8 dB, as OpusHead carries it

  static constexpr uint32_t kSerial = 0x6f6c7678;
  static constexpr uint64_t kHeadPacketBytes = 19;

  // Pages and bytes before the audio: the OpusHead page and the OpusTags pages.
  int64_t tags_pages() const;
  uint64_t head_bytes() const;
  // Bytes of the audio pages that hold frames [0, frame); frame is a page boundary (a
  // multiple of packets_per_page) or frames.
  uint64_t audio_bytes_before(int64_t frame) const;
  uint64_t total_bytes() const { return head_bytes() + audio_bytes_before(frames); }
  int64_t audio_pages() const;
  // Of audio page `page`: its sequence number and granule position (the last page's ends the
  // stream at its last sample, which trims the padding of the last packet).
  uint32_t sequence_of(int64_t page) const;
  uint64_t granule_of(int64_t page) const;
};

// The stream for a source of source_samples samples at input_rate with these packet figures;
// false where no such stream can be laid out (no channels or rate, beyond two channels, or
// longer than a page's sequence numbers count).
bool lay_out_opus_stream(uint64_t source_samples, int input_rate, int channels, int pre_skip,
                         int packet_bytes, OpusStream& out);

// A source length at 48 kHz, rounded down as a continuous resampling's output is cut.
uint64_t samples_at_opus_rate(uint64_t source_samples, int input_rate);
