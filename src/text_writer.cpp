/*
 * Collects text in a fixed buffer that goes to the sink when room runs out, on flush(), or at
 * block ends if so chosen.
 */
#include "text_writer.hpp"

#include <algorithm>
#include <cassert>

namespace cw {

TextWriter::TextWriter(ByteSink& sink, Flushing flushing)
    : sink_(sink), flushing_(flushing) {}

void TextWriter::text(std::string_view text) {
  while (!text.empty()) {
    std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos) {
      append(text.data(), text.size());
      return;
    }
    append(text.data(), line_end);
    append("\r\n", 2);
    text.remove_prefix(line_end + 1);
  }
}

char* TextWriter::reserve(std::size_t max_size) {
  assert(max_size <= kBufferSize);
  if (kBufferSize - used_ < max_size) flush();
  return buffer_.data() + used_;
}

void TextWriter::end_block() {
  if (flushing_ == Flushing::each_block) flush();
}

bool TextWriter::flush() {
  if (ok_ && used_ > 0) ok_ = sink_.write({buffer_.data(), used_});
  // Emptied even after a failure, so later text still finds room and is dropped.
  used_ = 0;
  return ok_;
}

void TextWriter::append(const char* bytes, std::size_t size) {
  while (size > 0) {
    // Asking for one byte flushes only a full buffer, so `part` is at least 1 and longer text is
    // split.
    char* out = reserve(1);
    std::size_t part = std::min(size, kBufferSize - used_);
    std::memcpy(out, bytes, part);
    commit(out + part);
    bytes += part;
    size -= part;
  }
}

}  // namespace cw
