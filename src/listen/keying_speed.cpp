#include "keying_speed.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace cw::listen {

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
  // A unit of 1.2 / WPM seconds: 11 WPM is a rate of 11 / 1.2 units a second.
  double best_hz = 0;
  double best = -1;
  for (double hz = 11 / 1.2; hz <= 32 / 1.2; hz += 0.02) {
    const double score = power(hz) + power(2 * hz) + power(3 * hz);
    if (score > best) {
      best = score;
      best_hz = hz;
    }
  }
  return 1 / best_hz;
}

}  // namespace cw::listen
