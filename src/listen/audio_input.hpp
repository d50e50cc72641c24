#pragma once

// Where the listener's samples come from: an audio file, read with
// libsndfile (WAV, FLAC and the other formats it knows; PCM or float; the
// first channel of several), or raw signed 16-bit little-endian samples on a
// file descriptor, for a live receiver pipeline. Samples are floats within
// -1 and 1.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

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
  std::unique_ptr<AudioInput> input;  // null when the open failed
  std::string problem;                // why it failed
  double seconds = 0;                 // the length of a file, when known
};

// Opens an audio file; names the file in every problem it gives.
OpenedInput open_audio_file(const std::string& path);

// Raw samples from `fd` at `sample_rate`.
OpenedInput open_raw_input(int fd, int sample_rate);

}  // namespace cw::listen
