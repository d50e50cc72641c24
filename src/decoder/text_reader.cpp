/*
 * Turns chunks from the byte source into pieces of text. next_piece() cuts from the current chunk
 * and calls refill() when that is used up; refill() ends the data at the end mark and removes the
 * CRs, so the cutting sees only cleaned text. The end flags stay set, so later calls give the same
 * status without reading again.
 */
#include "decoder/text_reader.hpp"

#include <algorithm>
#include <cstring>

namespace cw {

namespace {

constexpr char kEndOfData = 0x1A;

// Removes every CR from text[0, size) in place; returns the new size.
// It moves the runs between CRs, a line at a time in the usual CR LF text.
std::size_t drop_carriage_returns(char* text, std::size_t size) {
  const char* const end = text + size;
  char* kept = static_cast<char*>(std::memchr(text, '\r', size));
  if (kept == nullptr) return size;
  for (const char* run = kept + 1; run < end;) {
    const char* run_end = static_cast<const char*>(
        std::memchr(run, '\r', static_cast<std::size_t>(end - run)));
    if (run_end == nullptr) run_end = end;
    const auto run_size = static_cast<std::size_t>(run_end - run);
    // Source and target can overlap, as they are only as far apart as the CRs dropped so far:
    // "a\r\nb\r\n" shrinks from 6 to 4.
    std::memmove(kept, run, run_size);
    kept += run_size;
    run = run_end + 1;
  }
  return static_cast<std::size_t>(kept - text);
}

}  // namespace

TextReader::TextReader(ByteSource& source) : source_(source) {}

TextReader::Result TextReader::next_piece() {
  std::size_t collected = 0;
  for (;;) {
    if (position_ == end_ && !refill()) {
      const Status end = read_failed_   ? Status::read_error
                         : interrupted_ ? Status::interrupted
                                        : Status::end_of_data;
      return {end, {}};
    }
    const char* start = chunk_.data() + position_;
    // With 1500 characters already collected, at most 499 more are taken here.
    std::size_t limit = std::min(end_ - position_, kMaxPieceLength - collected);
    const char* line_end = static_cast<const char*>(std::memchr(start, '\n', limit));
    std::size_t taken =
        line_end != nullptr ? static_cast<std::size_t>(line_end - start) + 1 : limit;
    position_ += taken;
    bool complete = line_end != nullptr || collected + taken == kMaxPieceLength;

    // A piece within one chunk is returned in place; otherwise its first part must be saved in
    // line_ before refill() overwrites chunk_.
    if (complete && collected == 0) return {Status::piece, {start, taken}};
    std::memcpy(line_.data() + collected, start, taken);
    collected += taken;
    if (complete) return {Status::piece, {line_.data(), collected}};
  }
}

bool TextReader::refill() {
  position_ = 0;
  end_ = 0;
  // A chunk of nothing but CRs leaves no text but is not the end, so reading goes on.
  while (end_ == 0) {
    if (data_ended_ || read_failed_ || interrupted_) return false;
    ReadResult read = source_.read(chunk_);
    if (read.failed || read.interrupted) {
      read_failed_ = read.failed;
      interrupted_ = !read.failed;
      return false;
    }
    if (read.count == 0) {
      data_ended_ = true;
      return false;
    }
    std::size_t size = read.count;
    if (const void* stop = std::memchr(chunk_.data(), kEndOfData, size)) {
      size = static_cast<std::size_t>(static_cast<const char*>(stop) - chunk_.data());
      data_ended_ = true;
    }
    end_ = drop_carriage_returns(chunk_.data(), size);
  }
  return true;
}

}  // namespace cw
