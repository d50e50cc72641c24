#include "listen/keying_speed.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "listen/morse_code.hpp"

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

// Key-down and key-up are told apart on levels smoothed over this many units:
// less than a dot, so that no gap is smoothed away.
constexpr double kGapSmoothingUnits = 1.0;
// The levels of key-down and of key-up as quantiles of the levels: the tone
// is keyed about half the time within a transmission, and not at all
// between.
constexpr double kDownQuantile = 0.95;
constexpr double kUpQuantile = 0.2;
// The pauses a character gap is looked for among [units]: longer than the
// gap between elements (1) with room for jitter, up to a character gap
// stretched to 5 WPM at 40 WPM (3 gap units of 8 units each).
constexpr double kShortestGapUnits = 2;
constexpr double kLongestGapUnits = 30;
// Fewer pauses than this are too few to tell: the gaps are taken as keyed in
// the unit itself.
constexpr std::size_t kFewestGaps = 8;
// Gaps stretched by less than this share are taken as unstretched: keying
// jitter and edges move a median by a few tens of percent.
constexpr double kLeastStretch = 1.3;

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

double find_gap_unit_seconds(std::span<const float> levels, double step_seconds,
                             double unit_seconds) {
  const int reach =
      std::max(1, static_cast<int>(
                      std::lround(kGapSmoothingUnits * unit_seconds / step_seconds / 2)));
  const int n = static_cast<int>(levels.size());
  if (n <= 2 * reach) return unit_seconds;
  std::vector<double> running(n + 1, 0.0);
  for (int t = 0; t < n; ++t) running[t + 1] = running[t] + levels[t];
  std::vector<double> smoothed(n);
  for (int t = 0; t < n; ++t) {
    const int from = std::max(0, t - reach), to = std::min(n, t + reach + 1);
    smoothed[t] = (running[to] - running[from]) / (to - from);
  }
  std::vector<double> sorted(smoothed);
  const auto quantile = [&](double q) {
    auto at = sorted.begin() + static_cast<std::ptrdiff_t>(q * (n - 1));
    std::nth_element(sorted.begin(), at, sorted.end());
    return *at;
  };
  const double down = quantile(kDownQuantile);
  const double up = std::max(quantile(kUpQuantile), 1e-9);
  // Between the two levels, on the scale on which noise's spread is even.
  const double threshold = std::sqrt(down * up);
  std::vector<double> gaps;
  int run = 0;
  bool seen_down = false;
  for (int t = 0; t < n; ++t) {
    if (smoothed[t] < threshold) {
      ++run;
      continue;
    }
    const double units = run * step_seconds / unit_seconds;
    if (seen_down && units >= kShortestGapUnits && units <= kLongestGapUnits)
      gaps.push_back(units);
    seen_down = true;
    run = 0;
  }
  if (gaps.size() < kFewestGaps) return unit_seconds;
  auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
  std::nth_element(gaps.begin(), middle, gaps.end());
  const double stretch = *middle / kCharacterGapUnits;
  return stretch >= kLeastStretch ? stretch * unit_seconds : unit_seconds;
}

}  // namespace cw::listen
