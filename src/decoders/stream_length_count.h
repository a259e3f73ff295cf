#pragma once

#include <cstdint>

struct AVInputFormat;

// The length of stream `index` of the file at path, read by `input` (FFmpeg's demuxer), in
// samples at `rate`: counted by walking its packets, whose durations the demuxer or the
// codec's parser gives (a FLAC or ADTS frame header, a Matroska block), without decoding any
// audio. For files whose header states no length, or only a guess from the bit rate. 0 when
// nothing could be counted.
uint64_t count_stream_samples(const char* path, const AVInputFormat* input, int index, int rate);

// Whether a file of file_bytes can hold a stream of that many samples: no codec packs more
// than a few thousand samples, even of silence, into a byte. A header that claims more lies
// (it is damaged, or made to make the output huge): the stream is counted instead, and where
// nothing can be counted the header is not believed at all.
bool length_plausible(uint64_t samples, int64_t file_bytes);

// The same, counted once while the file is unchanged (see counted_length_memo.h).
uint64_t counted_stream_samples(const char* path, const AVInputFormat* input, int index, int rate);
