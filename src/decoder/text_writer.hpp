#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "decoder/byte_stream.hpp"

namespace cw {

// A short constant text with the output's line-end rule (each LF goes out as
// CR LF) already applied at compile time, so that writing it is a plain copy.
// Meant for the texts written again for every frame.
class FixedText {
 public:
  static constexpr std::size_t kCapacity = 32;

  constexpr FixedText() = default;
  consteval FixedText(const char* text) {  // NOLINT: converts from literals
    *this += text;
  }

  // Appends `text`, turning each LF into CR LF.
  consteval FixedText& operator+=(std::string_view text) {
    for (char c : text) {
      if (c == '\n') append('\r');
      append(c);
    }
    return *this;
  }

  std::size_t size() const { return size_; }
  const char* data() const { return bytes_.data(); }

 private:
  consteval void append(char c) {
    if (size_ == kCapacity) text_too_long_for_fixed_text();
    bytes_[size_++] = c;
  }
  // Not constexpr: reaching it stops the compilation.
  static void text_too_long_for_fixed_text();

  std::array<char, kCapacity> bytes_{};
  std::size_t size_ = 0;
};

// Copies `text` to `out`; returns the end of what was written. It copies the
// whole capacity, which is faster than a copy of varying size, so `out` needs
// room for FixedText::kCapacity bytes; the bytes past the text's end are
// overwritten by what follows or left outside what is committed.
inline char* put(char* out, const FixedText& text) {
  std::memcpy(out, text.data(), FixedText::kCapacity);
  return out + text.size();
}

// Where a TextWriter's buffers come from, and where they go once filled. A
// channel hands out one buffer of kBufferSize bytes at a time; its bytes go
// to the sink in the order they were passed on. Once a write to the sink has
// failed, the channel drops everything passed on after it and reports the
// failure through ok().
class OutputChannel {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // The buffer to fill now.
  virtual char* buffer() = 0;
  // Takes the first `size` bytes of the buffer to be written; buffer() then
  // gives an empty one, which may be the same.
  virtual void pass_on(std::size_t size) = 0;
  // Returns once every byte passed on has been written or dropped; false
  // when any write so far failed.
  virtual bool settle() = 0;
  virtual bool ok() const = 0;

 protected:
  ~OutputChannel() = default;
};

// A channel that writes each buffer to the sink at once, on the caller's
// thread, and has a single buffer.
class DirectOutput final : public OutputChannel {
 public:
  explicit DirectOutput(ByteSink& sink) : sink_(sink) {}

  char* buffer() override { return buffer_.data(); }
  void pass_on(std::size_t size) override;
  bool settle() override { return ok_; }
  bool ok() const override { return ok_; }

 private:
  ByteSink& sink_;
  bool ok_ = true;
  std::array<char, kBufferSize> buffer_;
};

// Buffered text output to a channel. Every LF written goes out as CR LF; no
// other byte is changed.
class TextWriter {
 public:
  // The most that one reserve() can ask for.
  static constexpr std::size_t kBufferSize = OutputChannel::kBufferSize;

  // When the buffer goes to the channel: only when it is full (and on flush),
  // or also at every end of a block, for a reader watching a terminal.
  enum class Flushing { when_full, each_block };

  explicit TextWriter(OutputChannel& channel, Flushing flushing = Flushing::when_full);

  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void text(std::string_view text);

  // Direct writing into the buffer, for output of a known maximum size:
  // reserve() returns room for `max_size` bytes, which the caller fills with
  // text that already follows the line-end rule (FixedText, numbers), then
  // commit() takes what was written up to `end`.
  char* reserve(std::size_t max_size);
  void commit(const char* end) {
    assert(end >= buffer_ + used_ && end <= buffer_ + kBufferSize);
    used_ = static_cast<std::size_t>(end - buffer_);
  }

  // Marks the end of a message or block: the point where a terminal reader
  // should see the output.
  void end_block();

  // Passes everything buffered on and waits until it is written; false when
  // any write so far failed.
  bool flush();

  bool ok() const { return channel_.ok(); }

 private:
  void append(const char* bytes, std::size_t size);
  // Passes the buffer on and takes the next one.
  void pass_on();

  OutputChannel& channel_;
  Flushing flushing_;
  char* buffer_;
  std::size_t used_ = 0;
};

}  // namespace cw
