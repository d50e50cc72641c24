#pragma once

#include <cstddef>
#include <span>

namespace cw {

// How one read from a byte source ended. A count of 0 without failure or
// interruption is the end of the data.
struct ReadResult {
  std::size_t count = 0;
  bool failed = false;
  // The user asked the program to stop (Ctrl+C) before the data's end.
  bool interrupted = false;
};

// Where the decoder's input bytes come from: a file, or memory in tests.
class ByteSource {
 public:
  // Reads up to into.size() bytes into `into`; blocks until at least one byte,
  // the end of the data, an error or an interruption.
  virtual ReadResult read(std::span<char> into) = 0;

 protected:
  ~ByteSource() = default;
};

// Where the decoder's output bytes go: a file, standard output, or memory.
class ByteSink {
 public:
  // Writes all of `bytes`; false when they could not all be written.
  virtual bool write(std::span<const char> bytes) = 0;

 protected:
  ~ByteSink() = default;
};

}  // namespace cw
