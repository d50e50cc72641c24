#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "byte_stream.hpp"

namespace cw {

// Buffered text output to a byte sink. Every LF written goes out as CR LF;
// no other byte is changed. Once a write to the sink has failed, the writer
// drops all further output and reports the failure through ok().
class TextWriter {
 public:
  // When the buffer goes to the sink: only when it is full (and on flush), or
  // also at every end of a block, for a reader watching a terminal.
  enum class Flushing { when_full, each_block };

  explicit TextWriter(ByteSink& sink, Flushing flushing = Flushing::when_full);

  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void text(std::string_view text);
  void integer(std::int64_t value);
  void fixed3(double value);

  // Marks the end of a message or block: the point where a terminal reader
  // should see the output.
  void end_block();

  // Hands everything buffered to the sink; false when any write so far failed.
  bool flush();

  bool ok() const { return ok_; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  void append(const char* bytes, std::size_t size);
  // Makes room for `size` bytes, flushing the buffer when it lacks it.
  void reserve(std::size_t size);

  ByteSink& sink_;
  Flushing flushing_;
  bool ok_ = true;
  std::size_t used_ = 0;
  std::array<char, kBufferSize> buffer_;
};

}  // namespace cw
