/*
 * Collects output in the channel's current buffer. text() may split its bytes between buffers,
 * while reserve() keeps its room in one. Too little room, or a flush, passes the bytes on.
 */
#include "decoder/text_writer.hpp"

#include <algorithm>
#include <cassert>

namespace cw {

void DirectOutput::pass_on(std::size_t size) {
  if (ok_ && size > 0) ok_ = sink_.write({buffer_.data(), size});
}

TextWriter::TextWriter(OutputChannel& channel, Flushing flushing)
    : channel_(channel), flushing_(flushing), buffer_(channel.buffer()) {}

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
  if (kBufferSize - used_ < max_size) pass_on();
  return buffer_ + used_;
}

void TextWriter::end_block() {
  if (flushing_ == Flushing::each_block) flush();
}

bool TextWriter::flush() {
  pass_on();
  return channel_.settle();
}

void TextWriter::pass_on() {
  channel_.pass_on(used_);
  // The channel may hand out another buffer here, so a pointer from an earlier reserve() must not
  // be used afterwards.
  buffer_ = channel_.buffer();
  used_ = 0;
}

void TextWriter::append(const char* bytes, std::size_t size) {
  while (size > 0) {
    // Asking for one byte passes on a full buffer first, so each round copies something.
    char* out = reserve(1);
    std::size_t part = std::min(size, kBufferSize - used_);
    std::memcpy(out, bytes, part);
    commit(out + part);
    bytes += part;
    size -= part;
  }
}

}  // namespace cw
