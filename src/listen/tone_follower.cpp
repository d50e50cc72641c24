#include "listen/tone_follower.hpp"

#include <algorithm>
#include <cmath>

namespace cw::listen {

namespace {

// How quickly the mixer closes on the tone found off its middle [s]: an
// offset of 10 Hz is taken in at 5 Hz a second; slow enough that the
// tracking's wobble of a few hertz on a weak tone moves it little.
constexpr double kCloseSeconds = 2;
// How quickly the rate learns from an offset left [s²]: a tone that
// starts drifting by 10 Hz a second is followed within about 20 Hz, and
// the loop, damped (the square of the closing time is under this), does not
// ring.
constexpr double kLearnSecondsSquared = 9;
// The fastest the rate learnt may be [Hz a second]: above a pass's
// steepest Doppler rate, 20 Hz a second, with room.
constexpr double kFastestRate = 30;
// Offsets beyond this [Hz] are taken as this far: a tracking that jumped
// to another line must not throw the mixer.
constexpr double kLargestOffsetHz = 40;
// The rate learnt is forgotten over this long without the tone [s]: a
// tone lost for a minute is as likely to have stopped as to have moved on.
constexpr double kForgetSeconds = 60;

}  // namespace

ToneFollower::ToneFollower(double hz, double rate, double dead_zone_hz)
    : hz_(hz),
      dead_zone_hz_(std::min(dead_zone_hz, kDeadZoneHz)),
      rate_(std::clamp(rate, -kFastestRate, kFastestRate)) {}

void ToneFollower::observe(double offset_hz, bool keyed, double seconds) {
  if (!keyed) {
    unheard_ += seconds;
    correction_ = 0;
    if (unheard_ > kForgetSeconds) rate_ = 0;
    return;
  }
  unheard_ = 0;
  // Within the dead zone the tracking follows the tone alone.
  const double beyond = std::max(0.0, std::abs(offset_hz) - dead_zone_hz_);
  const double offset = std::copysign(std::min(beyond, kLargestOffsetHz), offset_hz);
  rate_ = std::clamp(rate_ + offset * seconds / kLearnSecondsSquared, -kFastestRate,
                     kFastestRate);
  correction_ = offset / kCloseSeconds;
}

double ToneFollower::advance(double seconds) {
  hz_ += rate() * seconds;
  return hz_;
}

}  // namespace cw::listen
