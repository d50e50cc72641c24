#include "keying_speed.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "morse_code.hpp"

namespace cw::listen {

namespace {

// The rates looked at, in units a second: 9 to 42 WPM, room either side of
// the 10 to 40 WPM that beacons key at.
constexpr double kSlowest = 9 / kDotSecondsTimesWpm;
constexpr double kFastest = 42 / kDotSecondsTimesWpm;
// How fine the rates are looked at [units a second]: at 40 WPM a line 0.02
// off drifts by a tenth of a unit over 5 s, a fifth of the speed's window.
constexpr double kRateStep = 0.02;
// Around twice a rate, how far its own line is looked for [units a second].
constexpr double kTwiceReach = 0.5;
// Half the span a change of level is measured over [s]: 20 ms in all, under
// a unit at the fastest speed (30 ms), long enough to span a slow key edge.
constexpr double kChangeHalfSeconds = 0.01;
// The fewest changes the spectrum is taken of, in spans of a change: 2 s.
constexpr int kFewestChanges = 200;
// The harmonics whose lines are summed for a rate: the unit's rate, twice
// and three times it (key-down of one unit gives them all).
constexpr int kHarmonics = 3;

}  // namespace

double find_unit_seconds(std::span<const float> levels, double step_seconds) {
  // Changes of the level, over 20 ms, on a compressed scale so that noise
  // bursts and fading weigh little.
  const int apart =
      std::max(1, static_cast<int>(std::lround(kChangeHalfSeconds / step_seconds)));
  if (levels.size() < static_cast<std::size_t>(kFewestChanges * apart)) return 0;
  std::vector<double> change;
  for (std::size_t t = apart; t + apart < levels.size(); ++t) {
    change.push_back(
        std::abs(std::log1p(levels[t + apart]) - std::log1p(levels[t - apart])));
  }
  double mean = 0;
  for (double c : change) mean += c;
  mean /= static_cast<double>(change.size());
  for (double& c : change) c -= mean;

  const auto power = [&](double hz) {
    const std::complex<double> turn =
        std::polar(1.0, -2 * std::numbers::pi * hz * step_seconds);
    std::complex<double> phasor = 1.0;
    std::complex<double> sum = 0.0;
    for (double c : change) {
      sum += c * phasor;
      phasor *= turn;
    }
    return std::norm(sum);
  };
  double best_hz = 0;
  double best = -1;
  for (double hz = kSlowest; hz <= kFastest; hz += kRateStep) {
    double score = 0;
    for (int h = 1; h <= kHarmonics; ++h) score += power(h * hz);
    if (score > best) {
      best = score;
      best_hz = hz;
    }
  }
  // A rate of half the unit's gathers the unit's own line as its second;
  // where the keying's upper lines are lost in noise it can win. The
  // unit's rate has a line of its own: half of it has none.
  while (2 * best_hz <= kFastest + kTwiceReach && power(2 * best_hz) > power(best_hz)) {
    const double twice = 2 * best_hz;
    best_hz = twice;
    for (double hz = twice - kTwiceReach; hz <= twice + kTwiceReach; hz += kRateStep) {
      if (power(hz) > power(best_hz)) best_hz = hz;
    }
  }
  return 1 / best_hz;
}

}  // namespace cw::listen
