#include "listen/keying_speed.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "listen/morse_code.hpp"
#include "listen/quantile.hpp"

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
// the unit itself. Few: characters at 20 WPM spaced as 8 leave some 6
// gaps between characters in the seconds the speed is found from.
constexpr std::size_t kFewestGaps = 5;
// Gaps stretched by less than this share are taken as unstretched: keying
// jitter and edges move a median by a few tens of percent.
constexpr double kLeastStretch = 1.3;

// The marks' lengths are measured on levels smoothed over this many units
// of the unit found first (much smoothing holds weak marks together), or of
// twice the unit of a rate checked that is faster still: under a dot of
// the rate checked.
constexpr double kRunSmoothingUnits = 0.4;
constexpr double kMostSmoothedRatio = 2;
// The rates a unit's is checked against, as ratios to it: a third, half,
// two thirds, three halves, twice and three times (a dash's rate taken for
// the unit's: the unit's line is then its third harmonic).
constexpr double kRelatedRates[] = {1.0 / 3, 0.5, 2.0 / 3, 1.5, 2.0, 3.0};
// Fewer marks than this are too few to tell.
constexpr std::size_t kFewestMarks = 20;
// The spans taken off every mark's length are tried in this many steps,
// from none to the levels' window and smoothing; a mark is never taken
// for less than this share of its length.
constexpr int kWideningParts = 8;
constexpr double kShortestKeyedShare = 0.2;
// The least share of the marks nearer a dot, and nearer a dash, of a unit
// that fits: the hexadecimal characters and call signs hold both in about
// equal numbers.
constexpr double kLeastKindShare = 0.15;
// Another rate is taken only where its marks fit by this much better (in
// squared log ratio): well within the 0.16 between the right unit's and a
// wrong one's.
constexpr double kMisfitMargin = 0.05;
// And only where its marks fit well in themselves: in deep noise the marks
// are broken up and lengthened at random, fit every rate badly, and favour
// the faster ones.
constexpr double kWellFitting = 0.03;

// The runs of key-down and of key-up in the levels, in seconds, from the
// first key-down on: told apart on the levels smoothed over
// `smoothing_seconds`, at a threshold between the levels of key-down and
// key-up.
struct Runs {
  std::vector<double> down;
  std::vector<double> up;
};

Runs keying_runs(std::span<const float> levels, double step_seconds,
                 double smoothing_seconds) {
  Runs runs;
  const int reach =
      std::max(1, static_cast<int>(std::lround(smoothing_seconds / step_seconds / 2)));
  const int n = static_cast<int>(levels.size());
  if (n <= 2 * reach) return runs;
  std::vector<double> running(n + 1, 0.0);
  for (int t = 0; t < n; ++t) running[t + 1] = running[t] + levels[t];
  std::vector<double> smoothed(n);
  for (int t = 0; t < n; ++t) {
    const int from = std::max(0, t - reach), to = std::min(n, t + reach + 1);
    smoothed[t] = (running[to] - running[from]) / (to - from);
  }
  std::vector<double> sorted(smoothed);
  const double down = quantile<double>(sorted, kDownQuantile);
  const double up = std::max(quantile<double>(sorted, kUpQuantile), 1e-9);  // never 0
  // Between the two levels, on the scale on which noise's spread is even.
  const double threshold = std::sqrt(down * up);
  int run = 0;
  bool keyed = false, seen_down = false;
  for (int t = 0; t < n; ++t) {
    const bool now = smoothed[t] >= threshold;
    if (now != keyed && run > 0) {
      if (keyed) {
        runs.down.push_back(run * step_seconds);
      } else if (seen_down) {
        runs.up.push_back(run * step_seconds);
      }
      seen_down = seen_down || keyed;
      run = 0;
    }
    keyed = now;
    ++run;
  }
  return runs;
}

// How far the marks' lengths lie from a dot's or a dash's for a unit of
// `unit_seconds`: the median of their squared log ratios to the nearer. At
// the right unit near 0; at a third, half, two thirds, three halves, twice
// or three times it, about 0.16 or more (a ratio of 1.5 or 2 to the
// nearer). Infinite where too few are nearer a dot, or too few nearer a
// dash: a unit three times too long fits the dashes as its dots, and where
// dashes abound, that is more than half the marks.
//
// Every mark is measured longer than keyed by the same span, up to
// `widened_seconds`: the levels rise and fall over their window and the
// smoothing, and a threshold near the key-up level (at +10 dB) meets them
// early and leaves them late; a dot at 35 WPM measured a third longer. The
// span that fits best is taken off. No span makes a wrong unit fit: a dash
// is two units longer than a dot, whatever is taken off both.
double mark_misfit(const std::vector<double>& marks, double unit_seconds,
                   double widened_seconds) {
  double least = std::numeric_limits<double>::infinity();
  std::vector<double> misfits;
  for (int part = 0; part <= kWideningParts; ++part) {
    const double widened = widened_seconds * part / kWideningParts;
    misfits.clear();
    std::size_t dashes = 0;
    for (double m : marks) {
      const double keyed = std::max(m - widened, kShortestKeyedShare * m);
      const double dot = std::log(keyed / unit_seconds);
      const double dash = std::log(keyed / (kDashUnits * unit_seconds));
      dashes += dash * dash < dot * dot ? 1 : 0;
      misfits.push_back(std::min(dot * dot, dash * dash));
    }
    const double least_kind = kLeastKindShare * static_cast<double>(marks.size());
    if (dashes < least_kind || marks.size() - dashes < least_kind) continue;
    least = std::min(least, median<double>(misfits));
  }
  return least;
}

// Of the unit whose lines are the strongest and its near relations, the one
// that the marks' lengths fit: slow key edges or noise can leave the
// strongest lines at a rate that is a small ratio off the unit's.
double fitting_unit(std::span<const float> levels, double step_seconds,
                    double window_seconds, double unit_seconds) {
  // The misfit of a rate `ratio` times the unit's, its marks measured on
  // levels smoothed for it: the runs of the rates up to the most smoothed
  // ratio are the same, and are measured once.
  const double smoothed_seconds = kRunSmoothingUnits * unit_seconds;
  const Runs smoothed = keying_runs(levels, step_seconds, smoothed_seconds);
  const auto misfit = [&](const Runs& runs, double ratio, double smoothing_seconds) {
    if (runs.down.size() < kFewestMarks) return std::numeric_limits<double>::infinity();
    return mark_misfit(runs.down, unit_seconds / ratio,
                       window_seconds + smoothing_seconds);
  };
  const auto misfit_of = [&](double ratio) {
    if (ratio <= kMostSmoothedRatio) return misfit(smoothed, ratio, smoothed_seconds);
    const double smoothing_seconds = smoothed_seconds * kMostSmoothedRatio / ratio;
    return misfit(keying_runs(levels, step_seconds, smoothing_seconds), ratio,
                  smoothing_seconds);
  };
  // Another rate must fit clearly better than the one found, and of those
  // that do, the best fitting is taken.
  const double found_misfit = misfit_of(1);
  double best = unit_seconds;
  double best_misfit = kWellFitting;
  for (double ratio : kRelatedRates) {
    const double rate = ratio / unit_seconds;
    if (rate < kSlowest || rate > kFastest) continue;
    const double misfit = misfit_of(ratio);
    if (misfit < found_misfit - kMisfitMargin && misfit < best_misfit) {
      best = 1 / rate;
      best_misfit = misfit;
    }
  }
  return best;
}

}  // namespace

double find_unit_seconds(std::span<const float> levels, double step_seconds,
                         double window_seconds) {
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
  return fitting_unit(levels, step_seconds, window_seconds, 1 / best_hz);
}

double find_gap_unit_seconds(std::span<const float> levels, double step_seconds,
                             double unit_seconds) {
  const Runs runs = keying_runs(levels, step_seconds, kGapSmoothingUnits * unit_seconds);
  std::vector<double> gaps;
  for (double seconds : runs.up) {
    const double units = seconds / unit_seconds;
    if (units >= kShortestGapUnits && units <= kLongestGapUnits) gaps.push_back(units);
  }
  if (gaps.size() < kFewestGaps) return unit_seconds;
  const double stretch = median<double>(gaps) / kCharacterGapUnits;
  return stretch >= kLeastStretch ? stretch * unit_seconds : unit_seconds;
}

}  // namespace cw::listen
