/*
 * Turns sample counts and arrival times into samples to add or drop. observe() keeps the least
 * lateness in two rolling halves; correction() compares it with start_ and what shift_ already
 * holds, and books its answer there, so the caller must carry out each one.
 */
#include "listen/live_clock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cw::listen {

namespace {
constexpr double kNone = std::numeric_limits<double>::infinity();
}  // namespace

LiveClock::LiveClock(int sample_rate, double start)
    : rate_(sample_rate), start_(start), least_previous_(kNone), least_current_(kNone) {}

void LiveClock::observe(std::uint64_t samples, double arrival) {
  const double delivered = static_cast<double>(samples) / rate_;
  if (delivered < kClockSettleSeconds) return;
  const double lateness = arrival - delivered;
  if (!observed_) first_seen_ = arrival;
  last_seen_ = arrival;
  // Two halves give a minimum over roughly the last 2 to 4 s without storing arrivals; a rise in
  // lateness shows once both have dropped the lower values.
  if (!observed_ || arrival - half_began_ >= kClockWindowSeconds / 2) {
    least_previous_ = observed_ ? least_current_ : kNone;
    least_current_ = kNone;
    half_began_ = arrival;
  }
  observed_ = true;
  least_current_ = std::min(least_current_, lateness);
}

LiveClock::Correction LiveClock::correction(std::size_t count) {
  // The allowance is not saved up: the pace holds over every stretch.
  credit_ = std::min(credit_ + static_cast<double>(count) * kClockSlewRate,
                     1 + static_cast<double>(count) * kClockSlewRate);
  // The card's start is taken from a whole window.
  if (!observed_ || (!anchored_ && last_seen_ - first_seen_ < kClockWindowSeconds))
    return {};
  const double least = std::min(least_previous_, least_current_);
  // Positive when the listener is behind: 0.5 s at 48000 samples/s asks for 24000 samples.
  const double error_seconds = (least - start_) - static_cast<double>(shift_) / rate_;
  if (std::abs(error_seconds) > kClockJumpSeconds) {
    // The clock was set: the count goes on as it is, from the new lateness.
    start_ += error_seconds;
    least_previous_ = kNone;
    ++jumps_;
    last_jump_ = error_seconds;
    return {};
  }
  auto error = static_cast<std::int64_t>(std::llround(error_seconds * rate_));
  const bool slowly = anchored_ && std::abs(error_seconds) <= kClockSlewLimitSeconds;
  if (slowly) {
    // The fraction stays in credit_: from zero, a block of 4096 earns 4.096, so 4 may move and
    // 0.096 carries over.
    const auto allowed = static_cast<std::int64_t>(credit_);
    error = std::clamp(error, -allowed, allowed);
    credit_ -= static_cast<double>(std::abs(error));
  }
  // Must precede setting anchored_, or a first correction would count as lost sound.
  const bool at_once = anchored_ && !slowly && error != 0;
  anchored_ = true;
  shift_ += error;
  return {.samples = error, .at_once = at_once};
}

}  // namespace cw::listen
