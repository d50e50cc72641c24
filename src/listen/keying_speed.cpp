#include "keying_speed.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace cw::listen {

namespace {

// The rates looked at, in units a second: 11 to 32 WPM (a unit is 1.2 / WPM
// seconds).
constexpr double kSlowest = 11 / 1.2;
constexpr double kFastest = 32 / 1.2;

}  // namespace

double find_unit_seconds(std::span<const float> levels, double step_seconds) {
  // Changes of the level, over 20 ms, on a compressed scale so that noise
  // bursts and fading weigh little.
  const int apart = std::max(1, static_cast<int>(std::lround(0.01 / step_seconds)));
  if (levels.size() < static_cast<std::size_t>(200 * apart)) return 0;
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
  for (double hz = kSlowest; hz <= kFastest; hz += 0.02) {
    const double score = power(hz) + power(2 * hz) + power(3 * hz);
    if (score > best) {
      best = score;
      best_hz = hz;
    }
  }
  // A rate of half the unit's gathers the unit's own line as its second;
  // where the keying's upper lines are lost in noise it can win. The
  // unit's rate has a line of its own: half of it has none.
  while (2 * best_hz <= kFastest + 0.5 && power(2 * best_hz) > power(best_hz)) {
    const double twice = 2 * best_hz;
    best_hz = twice;
    for (double hz = twice - 0.5; hz <= twice + 0.5; hz += 0.02) {
      if (power(hz) > power(best_hz)) best_hz = hz;
    }
  }
  return 1 / best_hz;
}

}  // namespace cw::listen
