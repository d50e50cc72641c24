#pragma once

// Where the listener's samples come from: an audio file, read with
// libsndfile (WAV, FLAC and the other formats it knows; PCM or float; one
// channel of several), also through a pipe ("-": standard input), or raw
// signed 16-bit little-endian samples from a byte stream, for a live
// receiver pipeline. Samples are floats, full scale 1 (a float file may hold
// any value: the listener guards against those). A pipe reaches libsndfile
// once its head has been read, so that a format libsndfile cannot read from
// one (FLAC, CAF, GSM in WAV) is refused by its name; a WAV whose header
// gives no size for its samples (0 or 0xFFFFFFFF) is read to its end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "decoder/byte_stream.hpp"

namespace cw::listen {

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // Reads up to into.size() samples; 0 at the end. Blocks on live input.
  virtual std::size_t read(std::span<float> into) = 0;
  // Set once the input has ended: empty when it ended as it should, else
  // what went wrong (a file shorter than its header says, a read error).
  virtual std::string problem() const = 0;
  virtual int sample_rate() const = 0;
};

struct OpenedInput {
  std::unique_ptr<AudioInput> input{};  // null when the open failed
  std::string problem{};                // why it failed
  double seconds = 0;                   // the length, when known; else 0
  int channels = 1;                     // in the file; one is heard
  std::string note{};  // to say, where the input was read as best it could
};

// Opens an audio file ("-": standard input) to hear channel `channel`
// (from 1); names the file in every problem it gives.
OpenedInput open_audio_file(const std::string& path, int channel);

// Raw samples from `source` at `sample_rate`.
OpenedInput open_raw_input(ByteSource& source, int sample_rate);

}  // namespace cw::listen
