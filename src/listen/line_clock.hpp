#pragma once

// The times of the receiver log's lines. One rule for every line: a line
// is given the time its transmission began. A transmission is what the
// beacon keys between two frames: "DE <call>" and the frame after it, or a
// frame alone; the lines of a stretch of keying are parted into
// transmissions after each frame line (sure or not), and each gets the time
// of its first line's first mark. Times never fall before the start of the
// input, and never go back from one line to the next.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "listen/frame_reader.hpp"

namespace cw::listen {

// For each of a stretch's lines, in the order they were keyed, the step
// where its transmission began.
std::vector<int> transmission_steps(std::span<const HeardLine> lines);

class LineClock {
 public:
  // `start_seconds`: the UTC time of the input's first sample, in seconds
  // since midnight.
  explicit LineClock(double start_seconds);

  // Evidence step 0 was heard `origin_seconds` after the input's first
  // sample, and each step lasts `step_seconds`.
  void set_steps(double origin_seconds, double step_seconds);

  // The log's time ("[HH:MM:SS] ") of a line whose transmission began at
  // evidence step `step`: never before the start, nor before the line
  // given a time last (a line's first mark may be placed a little before
  // that of a line heard before it).
  std::string time_of(std::size_t step);

 private:
  double start_seconds_;
  double origin_seconds_ = 0;
  double step_seconds_ = 0;
  // The time given last, in seconds since the start's midnight.
  double last_seconds_;
};

}  // namespace cw::listen
