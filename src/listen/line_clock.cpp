/*
 * Turns evidence steps into log times: each line takes the step of its transmission's first line,
 * which a clock, given its scale by set_steps, makes seconds and then text.
 */
#include "listen/line_clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cw::listen {

std::vector<int> transmission_steps(std::span<const HeardLine> lines) {
  std::vector<int> steps(lines.size());
  std::size_t begin = 0;  // the current transmission's first line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    steps[i] = lines[begin].step;
    // The frame line itself still belongs to the old transmission: lines at steps 0, 40 (a frame)
    // and 300 give 0, 0 and 300.
    if (lines[i].frame) begin = i + 1;
  }
  return steps;
}

LineClock::LineClock(double start_seconds)
    : start_seconds_(start_seconds), last_seconds_(start_seconds) {}

void LineClock::set_steps(double origin_seconds, double step_seconds) {
  origin_seconds_ = origin_seconds;
  step_seconds_ = step_seconds;
}

std::string LineClock::time_of(std::size_t step) {
  // A mark begins where the window that matches it best begins.
  const double seconds =
      std::max(last_seconds_, start_seconds_ + origin_seconds_ +
                                  static_cast<double>(step) * step_seconds_);
  // Kept before wrapping at midnight, so 86405 s still counts as later than 86390 s, though it
  // prints as 00:00:05.
  last_seconds_ = seconds;
  const auto whole = static_cast<long long>(std::floor(seconds));
  const long long day = ((whole % 86400) + 86400) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "[%02lld:%02lld:%02lld] ", day / 3600, day / 60 % 60,
                day % 60);
  return text;
}

}  // namespace cw::listen
