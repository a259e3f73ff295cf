#pragma once

// Whether a stream of this rate and channel count can be encoded in any output format: one or
// two channels at a rate audio is recorded at. Logs why not at ERROR.
bool stream_format_usable(int sample_rate, int channels);
