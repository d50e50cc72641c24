#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "decoder/byte_stream.hpp"
#include "decoder/text_writer.hpp"

namespace cw {

// A byte source over a string held in memory. It hands out at most
// `chunk_size` bytes a read, so that callers can be tried with data arriving in
// small pieces, and can be told to fail once `fail_after` bytes were read.
class MemorySource final : public ByteSource {
 public:
  static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

  explicit MemorySource(std::string_view data, std::size_t chunk_size = kNever,
                        std::size_t fail_after = kNever)
      : data_(data), chunk_size_(chunk_size), fail_after_(fail_after) {}

  ReadResult read(std::span<char> into) override {
    if (position_ >= fail_after_) return {.count = 0, .failed = true};
    std::size_t limit = std::min(
        {into.size(), chunk_size_, data_.size() - position_, fail_after_ - position_});
    std::copy_n(data_.data() + position_, limit, into.data());
    position_ += limit;
    return {.count = limit};
  }

 private:
  std::string_view data_;
  std::size_t chunk_size_;
  std::size_t fail_after_;
  std::size_t position_ = 0;
};

// A byte sink that keeps everything written to it in a string, and can be told
// to fail every write once it holds `capacity` bytes.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::size_t capacity = std::string::npos) : capacity_(capacity) {}

  bool write(std::span<const char> bytes) override {
    if (bytes.size() > capacity_ - std::min(capacity_, data_.size())) {
      return false;
    }
    data_.append(bytes.data(), bytes.size());
    return true;
  }

  const std::string& data() const { return data_; }

 private:
  std::size_t capacity_;
  std::string data_;
};

// A text writer into a StringSink, writing on the caller's thread.
struct StringOutput {
  explicit StringOutput(std::size_t capacity = std::string::npos,
                        TextWriter::Flushing flushing = TextWriter::Flushing::when_full)
      : sink(capacity), writer(channel, flushing) {}

  const std::string& data() const { return sink.data(); }

  StringSink sink;
  DirectOutput channel{sink};
  TextWriter writer;
};

}  // namespace cw
