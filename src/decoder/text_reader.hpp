#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "decoder/byte_stream.hpp"

namespace cw {

// Reads the input as text and cuts it into pieces, the units that the decoder
// judges one at a time. This is where the reading rules are; the rest of the
// decoder speaks of pieces.
//
// The text view drops every CR byte wherever it stands and ends the data at
// the first 0x1A byte. A piece is then the text up to and including the next
// LF, but at most kMaxPieceLength (1999) characters, and it counts only up to
// its first NUL byte (counted_part()): the bytes after a NUL stay in the
// piece, for the cutting, but are not judged. A longer line thus comes as
// several pieces, each judged on its own like a line, and the memory needed
// stays the same whatever the input holds. A read that runs into the end of
// the data before its piece is complete yields no piece, so a last line
// without LF is never seen.
//
// These are the rules by which the receiver's logs have always been read,
// kept to the byte, so that every log, however damaged, gives the same frames
// and rows as it always has.
class TextReader {
 public:
  static constexpr std::size_t kMaxPieceLength = 1999;

  // interrupted: the user stopped the program before the data's end; the
  // piece being read then is dropped, as one that the data's end cuts off.
  enum class Status { piece, end_of_data, read_error, interrupted };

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
  bool interrupted_ = false;
  // The unread text of the current chunk is chunk_[position_, end_).
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  std::array<char, kChunkSize> chunk_;
  // Collects a piece that spans two chunks.
  std::array<char, kMaxPieceLength> line_;
};

// The part of a piece that is judged: up to its first NUL byte.
inline std::string_view counted_part(std::string_view piece) {
  return piece.substr(0, piece.find('\0'));
}

}  // namespace cw
