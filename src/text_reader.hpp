#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "byte_stream.hpp"

namespace cw {

// Reads the input as text and cuts it into pieces, the units that the decoder
// judges one at a time.
//
// The text view drops every CR byte wherever it stands and ends the data at the
// first 0x1A byte. A piece is what one read of a line into the decoder's
// 2000-character line buffer holds: the text up to and including the next LF,
// but never more than kMaxPieceLength characters, since the buffer's last
// place is kept for the NUL that ends the string. A longer line thus comes as
// several pieces, each judged on its own like a line, and the memory needed
// stays the same whatever the input holds. A read that runs into the end of
// the data before its piece is complete yields no piece, so a last line
// without LF is never seen.
class TextReader {
 public:
  static constexpr std::size_t kMaxPieceLength = 1999;

  enum class Status { piece, end_of_data, read_error };

  struct Result {
    Status status;
    // The piece, when status is piece; valid until the next call.
    std::string_view piece;
  };

  explicit TextReader(ByteSource& source);

  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  Result next_piece();

 private:
  static constexpr std::size_t kChunkSize = 64 * 1024;

  // Reads the next chunk and applies the text view to it; false when there is
  // nothing more to read.
  bool refill();

  ByteSource& source_;
  bool data_ended_ = false;
  bool read_failed_ = false;
  // The unread text of the current chunk is chunk_[position_, end_).
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  std::array<char, kChunkSize> chunk_;
  // Collects a piece that spans two chunks.
  std::array<char, kMaxPieceLength> line_;
};

}  // namespace cw
