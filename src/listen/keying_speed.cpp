#include "listen/keying_speed.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
#include <initializer_list>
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
// The nearby level of key-down is looked for this many units either side:
// a word gap's middle lies 3.5 from the marks around it.
constexpr double kNearbyUnits = 5;
// The lowest threshold: what noise's levels pass for well under a percent
// of the time [times key-up's level] (an exponential distribution's 0.2
// quantile is 0.22 of its mean; 25 times that, 5.6 means, is passed 0.4 %
// of the time), nor under the threshold of a level this share of
// key-down's of the whole (15 dB weaker): the noise between transmissions
// may stand well above that between marks.
constexpr double kQuietThresholdTimesUp = 25;
constexpr double kWeakestKeyedShare = 1.0 / 30;
// Where the tone is weaker than key-down's level of the whole, its marks
// are judged at the threshold of a level this many times theirs: midway,
// 0.8 of their level, near where a steady tone's are judged (key-down's
// level of the whole is lifted by the strongest marks and by noise).
constexpr double kWeakerLift = 1.6;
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

// The keying's timing is measured on levels smoothed over this many units
// of the unit found: less than the shortest gap that weight leaves within
// a character (half a unit), so that none is smoothed away.
constexpr double kTimingSmoothingUnits = 0.25;
// The runs measured: none shorter than this share of the unit found (a
// burst of noise in a gap, a dip in a mark: heavy weight leaves gaps of
// half a unit), nor longer [s] (a pause between transmissions).
constexpr double kShortestRunUnits = 0.3;
constexpr double kLongestMarkSeconds = 1.0;
constexpr double kLongestGapSeconds = 2.5;
// The fewest marks and gaps the timing is measured from, and the least
// share of them in each cluster: dots and dashes, and the gaps within
// characters, each make a fifth or more of a transmission's.
constexpr std::size_t kFewestTimedRuns = 30;
constexpr double kLeastClusterShare = 0.15;
// Between words, fewer: a call sign's transmission holds two word gaps
// among some fifty character gaps.
constexpr std::size_t kFewestWordGaps = 3;
// A word gap is at most this share of its keyed length: beyond, a pause.
constexpr double kLongestWordGapShare = 1.5;
// The ratios a dash may have to a dot, a gap within a character to a dot,
// a word gap to a character gap: beyond them the clusters are not Morse
// keying (noise broke the marks, or two kinds of gap merged).
constexpr double kLeastDashRatio = 2.0;
constexpr double kMostDashRatio = 5.0;
constexpr double kLeastElementGapRatio = 0.25;
constexpr double kMostElementGapRatio = 2.0;
constexpr double kLeastWordGapRatio = 1.5;
// Keying is taken for a machine's where a dot and its gap differ by less
// than this [units] (weight of 0.15 of a unit either way) and a dash
// lies within this of three dots.
constexpr double kLeastWeightUnits = 0.3;
constexpr double kDashRatioSlack = 0.4;
// The unit measured from the marks and gaps replaces the rhythm's where the
// two differ by more than this share: the rhythm's lines place a steady
// machine's unit to a percent or two.
constexpr double kUnitsDisagree = 0.06;
// Noise breaks marks into pieces that pass for dots, and the gaps between
// them for gaps within characters, and their median shortens the unit:
// the unit measured replaces the rhythm's only where the marks are dots
// for this share at most (about half the marks of hexadecimal characters
// and call signs are; noise at 0 dB left 70 to 85 %). Lengths of their
// own are taken from tight clusters alone, which noise's pieces never
// make, whatever the share ("HI HI" keyed by a beacon is mostly dots).
constexpr double kMostDotShare = 0.65;
// Rounds of the two means: they settle in a few.
constexpr int kSplitRounds = 20;
// And only where the dashes stand well apart from the dots, and tight:
// noise's pieces of marks make "dashes" at twice the "dots" or less;
// keying's dashes stay within a fifth even where every element strays by
// 15 % of its own length.
constexpr double kTightestDashes = 0.2;
constexpr double kLeastReplacingDashRatio = 2.5;
// A normal distribution's median absolute deviation, in its standard
// deviations.
constexpr double kDeviationOfSpread = 0.6745;
// The widest spread measured [log of a length's share of its middle], and
// the halvings that find it (to a millionth).
constexpr double kWidestDeviation = 2.0;
constexpr int kSpreadRounds = 21;
// A cluster is tight where half its lengths lie within this of its middle
// (the median absolute deviation of their logs): 20 % jitter of a unit
// moves a dot by 20 %; deep noise scatters them wider.
constexpr double kLoosestCluster = 0.3;
// The lengths are taken as a hand's or a weighted keyer's own only from
// clusters tighter still: deep noise and fading scatter the marks' edges
// and pass for weight.
constexpr double kLoosestTimedCluster = 0.15;

// The runs of key-down and of key-up in the levels, in seconds, from the
// first key-down on: told apart on the levels smoothed over
// `smoothing_seconds`, at a threshold between the levels of key-down and
// key-up: on the scale on which noise's spread is even, or
// (`Edges::midway`) half-way in amplitude, where the levels cross at a
// mark's edges, or (`Edges::own_level`) each mark half-way between its own
// level and key-up's.
//
// Where the tone is weaker than its key-down level of the whole, the
// threshold follows the keying's own level nearby: fading, a receiver's
// gain control or a strong signal's swing move it by 10 dB and more within
// a second, and the threshold of the whole lost the marks where the tone
// was weak (the gaps either side merged into pauses that passed for word
// gaps). Where it is as strong, the threshold of the whole stands, so that
// a steady tone's marks are measured as they always were. Where no mark
// is near, the threshold stays where noise does not reach it (nor above
// the threshold of the whole, which a weak signal keeps).
struct Runs {
  std::vector<double> down;
  std::vector<double> up;
  // How far noise moves a run's length, as a standard deviation [s]: where
  // runs were measured at their own level, else 0.
  double noise = 0;
};

// The highest of `values` within `reach` before each (`ahead`: after),
// itself included: a queue of the ones that may still be the highest.
std::vector<double> running_highest(const std::vector<double>& values, int reach,
                                    bool ahead) {
  const int n = static_cast<int>(values.size());
  std::vector<double> highest(values.size());
  std::deque<int> candidates;
  for (int k = 0; k < n; ++k) {
    const int t = ahead ? n - 1 - k : k;
    while (!candidates.empty() && values[candidates.back()] <= values[t])
      candidates.pop_back();
    candidates.push_back(t);
    if (std::abs(candidates.front() - t) > reach) candidates.pop_front();
    highest[t] = values[candidates.front()];
  }
  return highest;
}

// The threshold of each of the levels `smoothed` where a step of keying
// of level `keyed` is judged at `judged(keyed)`, the keying's level that
// of the marks within `nearby` steps.
template <typename Judged>
std::vector<double> following_thresholds(const std::vector<double>& smoothed, int nearby,
                                         Judged judged) {
  const int n = static_cast<int>(smoothed.size());
  const std::vector<double> before = running_highest(smoothed, nearby, false);
  const std::vector<double> after = running_highest(smoothed, nearby, true);
  // The key-down level each step is judged by. First the lower of the
  // highest levels within reach before and after (the side towards where
  // the tone weakens; a burst of noise on one side raises neither) finds
  // the marks roughly: it follows a mark's own edges down as they fall,
  // and would lengthen them. Then each mark is judged by the middle of the
  // highest levels of the marks within reach (noise's peaks on one mark
  // raise its own highest), and each gap's half by the mark it is nearer,
  // within reach.
  std::vector<double> level(n);
  for (int t = 0; t < n; ++t) level[t] = std::min(before[t], after[t]);
  struct Mark {
    int from, to;  // its steps, `to` excluded
    double highest;
  };
  std::vector<Mark> marks;
  for (int t = 0; t < n;) {
    if (smoothed[t] < judged(level[t])) {
      ++t;
      continue;
    }
    Mark m{t, t, 0};
    for (; m.to < n && smoothed[m.to] >= judged(level[m.to]); ++m.to)
      m.highest = std::max(m.highest, smoothed[m.to]);
    marks.push_back(m);
    t = m.to;
  }
  std::vector<double> near;
  std::size_t first = 0, last = 0;  // the marks within reach: [first, last)
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const Mark& m = marks[i];
    while (marks[first].to + nearby < m.from) ++first;
    while (last < marks.size() && marks[last].from <= m.to + nearby) ++last;
    near.clear();
    for (std::size_t j = first; j < last; ++j) near.push_back(marks[j].highest);
    const double keyed = median<double>(near);
    const int gap_before = i == 0 ? nearby : m.from - marks[i - 1].to;
    const int gap_after = i + 1 == marks.size() ? nearby : marks[i + 1].from - m.to;
    const int from = std::max(0, m.from - std::min(nearby, gap_before / 2));
    const int to = std::min(n, m.to + std::min(nearby, (gap_after + 1) / 2));
    for (int t = from; t < to; ++t) level[t] = keyed;
  }
  std::vector<double> threshold(n);
  for (int t = 0; t < n; ++t) threshold[t] = judged(level[t]);
  return threshold;
}

// The runs of key-down and key-up of `smoothed`, each mark found where it
// stands over its `threshold` and then measured where it crosses half-way
// between its own level and key-up's. One threshold for all measures a mark
// weaker than the rest short and a stronger one long: a strong signal's
// levels vary from mark to mark (the noise level it is judged by learns as
// it goes, a filter rings at the first), and lengths so measured strayed by
// a third of a unit where the keying strayed by 15 %.
Runs runs_at_own_level(const std::vector<double>& smoothed, double up,
                       const std::vector<double>& threshold, double step_seconds,
                       int ramp) {
  Runs runs;
  const int n = static_cast<int>(smoothed.size());
  std::vector<std::pair<int, int>> marks;  // [first, end) of each
  int t = 0;
  while (t < n) {
    if (smoothed[t] < threshold[t]) {
      ++t;
      continue;
    }
    int end = t;
    while (end < n && smoothed[end] >= threshold[end]) ++end;
    std::vector<double> inside(smoothed.begin() + t, smoothed.begin() + end);
    const double own = (median<double>(inside) + up) / 2;
    int first = t, last = end;
    const int previous_end = marks.empty() ? 0 : marks.back().second;
    while (first > previous_end && smoothed[first - 1] >= own) --first;
    while (first < last - 1 && smoothed[first] < own) ++first;
    while (last < n && smoothed[last] >= own) ++last;
    while (last > first + 1 && smoothed[last - 1] < own) --last;
    marks.emplace_back(first, last);
    t = std::max(end, last);
  }
  // Noise moves each edge by the levels' own spread where it crosses, over
  // the slope there: a mark's rise from key-up's level to its own over the
  // window and the smoothing. The spread is that of key-down and key-up
  // away from the edges (the median absolute deviation, as a standard
  // deviation), half-way between the two.
  std::vector<double> down_off, up_off, slopes;
  const int inner = ramp / 2 + 1;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const auto [first, last] = marks[i];
    if (last - first > 2 * inner) {
      std::vector<double> own(smoothed.begin() + first + inner,
                              smoothed.begin() + last - inner);
      const double middle = median<double>(own);
      for (double v : own) down_off.push_back(std::abs(v - middle));
      slopes.push_back((middle - up) / ramp);
    }
    if (i + 1 < marks.size() && marks[i + 1].first - last > 2 * inner) {
      for (int g = last + inner; g < marks[i + 1].first - inner; ++g)
        up_off.push_back(std::abs(smoothed[g] - up));
    }
  }
  if (!down_off.empty() && !up_off.empty() && !slopes.empty()) {
    const double down_sd = median<double>(down_off) / kDeviationOfSpread;
    const double up_sd = median<double>(up_off) / kDeviationOfSpread;
    const double at_edge = std::sqrt((down_sd * down_sd + up_sd * up_sd) / 2);
    const double slope = median<double>(slopes);
    // Two edges to a length.
    if (slope > 0) runs.noise = std::sqrt(2.0) * at_edge / slope * step_seconds;
  }
  for (std::size_t i = 0; i < marks.size(); ++i) {
    runs.down.push_back((marks[i].second - marks[i].first) * step_seconds);
    if (i + 1 < marks.size() && marks[i + 1].first > marks[i].second)
      runs.up.push_back((marks[i + 1].first - marks[i].second) * step_seconds);
  }
  return runs;
}

enum class Edges { geometric, midway, own_level };

// How the runs are told apart and measured.
struct RunsReading {
  Edges edges = Edges::geometric;
  // The marks within this make the key-down level nearby that the
  // threshold follows where the tone is weaker; 0: the threshold of the
  // whole alone.
  double reach_seconds = 0;
  // The levels' window, for the marks' rise at their own level.
  double window_seconds = 0;
  // Each edge placed where the levels between two steps cross the
  // threshold, not at the step that crossed it.
  bool between_steps = false;
};

Runs keying_runs(std::span<const float> levels, double step_seconds,
                 double smoothing_seconds, RunsReading reading = {}) {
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
  const auto between = [&](double keyed) {
    return reading.edges == Edges::geometric ? std::sqrt(keyed * up) : (keyed + up) / 2;
  };
  // One threshold for the whole, or (`reach_seconds` above 0) one that
  // follows the tone's level where it is weaker.
  std::vector<double> threshold(n, between(down));
  if (reading.reach_seconds > 0) {
    const double quiet = std::min(
        between(down),
        std::max(kQuietThresholdTimesUp * up, between(kWeakestKeyedShare * down)));
    // A step by keying of level `keyed` is judged at the lower of the
    // threshold of the whole and that of kWeakerLift times its level.
    const auto judged = [&](double keyed) {
      return std::max(std::min(between(down), between(kWeakerLift * keyed)), quiet);
    };
    threshold = following_thresholds(
        smoothed,
        std::max(1, static_cast<int>(std::lround(reading.reach_seconds / step_seconds))),
        judged);
  }
  if (reading.edges == Edges::own_level)
    return runs_at_own_level(
        smoothed, up, threshold, step_seconds,
        2 * reach + 1 +
            static_cast<int>(std::lround(reading.window_seconds / step_seconds)));
  // Where the last run began [steps]: at the step that crossed the
  // threshold, or (`between_steps`) where the levels between it and the
  // step before cross it.
  double began = 0;
  bool keyed = false, seen_down = false;
  for (int t = 0; t < n; ++t) {
    const bool now = smoothed[t] >= threshold[t];
    if (now != keyed && t > 0) {
      const double edge = reading.between_steps
                              ? t - 1 +
                                    std::clamp((threshold[t] - smoothed[t - 1]) /
                                                   (smoothed[t] - smoothed[t - 1]),
                                               0.0, 1.0)
                              : t;
      if (keyed) {
        runs.down.push_back((edge - began) * step_seconds);
      } else if (seen_down) {
        runs.up.push_back((edge - began) * step_seconds);
      }
      seen_down = seen_down || keyed;
      began = edge;
    }
    keyed = now;
  }
  return runs;
}

// Lengths parted into the shorter and the longer: each to the nearer (on
// the scale of their logs) of two middles, first the lengths guessed, then
// the middles of the two kinds, until the parting stands (two means); each
// kind's median, and its share and spread (the median absolute deviation
// of its logs). From the guesses, not from the widest parting: a few
// bursts of noise as short marks would otherwise be one kind, and the dots
// and dashes together the other.
struct Cluster {
  double middle = 0;
  double share = 0;
  double spread = 0;
  std::vector<double> lengths;
};
struct Split {
  Cluster shorter;
  Cluster longer;
};

Cluster cluster_of(std::vector<double> lengths, std::size_t all) {
  Cluster c;
  if (lengths.empty()) return c;
  c.middle = median<double>(lengths);
  std::vector<double> deviations;
  for (double l : lengths) deviations.push_back(std::abs(std::log(l / c.middle)));
  c.spread = median<double>(deviations);
  c.share = static_cast<double>(lengths.size()) / static_cast<double>(all);
  c.lengths = std::move(lengths);
  return c;
}

// The spread of the kinds of lengths `kinds` as one: the median absolute
// deviation of the logs of their lengths, each from its own kind's middle,
// with every length measured to the step taken as any length within half a
// step of it. The median of the deviations themselves moves by whole steps
// (a thirtieth of a unit at 20 WPM, and as a standard deviation a twentieth),
// and a spread so measured took a keyer's 25 % jitter for anything from 20 to
// 30 %: the reading's margins with it.
double spread_to_the_step(std::initializer_list<const Cluster*> kinds, double step) {
  std::size_t n = 0;
  for (const Cluster* c : kinds) n += c->lengths.size();
  if (n == 0) return 0;
  // The share of the lengths, so spread over their steps, within a factor
  // e^d of their middles.
  const auto within = [&](double d) {
    double share = 0;
    for (const Cluster* c : kinds) {
      for (double l : c->lengths) {
        const double low = std::max(l - step / 2, c->middle * std::exp(-d));
        const double high = std::min(l + step / 2, c->middle * std::exp(d));
        share += std::max(0.0, high - low) / step;
      }
    }
    return share / static_cast<double>(n);
  };
  double low = 0, high = kWidestDeviation;
  for (int round = 0; round < kSpreadRounds; ++round) {
    const double d = (low + high) / 2;
    (within(d) < 0.5 ? low : high) = d;
  }
  return (low + high) / 2;
}

Split split_lengths(std::vector<double> lengths, double shorter, double longer) {
  std::sort(lengths.begin(), lengths.end());
  const std::size_t n = lengths.size();
  std::vector<double> logs;
  for (double l : lengths) logs.push_back(std::log(l));
  double a = std::log(shorter), b = std::log(longer);
  std::size_t at = 0;  // the first of the longer kind
  for (int round = 0; round < kSplitRounds; ++round) {
    const double between = (a + b) / 2;
    const std::size_t next = static_cast<std::size_t>(
        std::lower_bound(logs.begin(), logs.end(), between) - logs.begin());
    if (round > 0 && next == at) break;
    at = next;
    if (at == 0 || at == n) break;
    a = b = 0;
    for (std::size_t i = 0; i < n; ++i) (i < at ? a : b) += logs[i];
    a /= static_cast<double>(at);
    b /= static_cast<double>(n - at);
  }
  return {
      cluster_of({lengths.begin(), lengths.begin() + at}, std::max<std::size_t>(n, 1)),
      cluster_of({lengths.begin() + at, lengths.end()}, std::max<std::size_t>(n, 1))};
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

// How far a dot and the gap after it lie from two units, or from four (a
// character gap after the dot), for a unit of `unit_seconds`: the median of
// their squared log ratios to the nearer, over the marks nearer a dot than
// a dash. Weight lengthens a dot by what it takes off the gap, and the
// threshold moves both edges of a mark alike: the sum keeps the unit where
// a mark alone passes for a slower keying's (dots of 1.2 units and dashes
// of 4.2 fit a unit half as long again as 0.8 and 2.8). Infinite where too
// few are dots: no evidence either way.
double spacing_misfit(const Runs& runs, double unit_seconds) {
  std::vector<double> misfits;
  for (std::size_t i = 0; i < runs.down.size() && i < runs.up.size(); ++i) {
    const double dot = std::log(runs.down[i] / unit_seconds);
    const double dash = std::log(runs.down[i] / (kDashUnits * unit_seconds));
    if (dash * dash < dot * dot) continue;
    const double period = runs.down[i] + runs.up[i];
    const double element = std::log(period / ((1 + kElementGapUnits) * unit_seconds));
    const double character = std::log(period / ((1 + kCharacterGapUnits) * unit_seconds));
    misfits.push_back(std::min(element * element, character * character));
  }
  if (misfits.size() < kFewestMarks) return std::numeric_limits<double>::infinity();
  return median<double>(misfits);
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
  const double nearby_seconds = kNearbyUnits * unit_seconds;
  const Runs smoothed = keying_runs(levels, step_seconds, smoothed_seconds,
                                    {.reach_seconds = nearby_seconds});
  const auto misfit = [&](const Runs& runs, double ratio, double smoothing_seconds) {
    if (runs.down.size() < kFewestMarks) return std::numeric_limits<double>::infinity();
    return mark_misfit(runs.down, unit_seconds / ratio,
                       window_seconds + smoothing_seconds);
  };
  const auto misfit_of = [&](double ratio) {
    if (ratio <= kMostSmoothedRatio) return misfit(smoothed, ratio, smoothed_seconds);
    const double smoothing_seconds = smoothed_seconds * kMostSmoothedRatio / ratio;
    return misfit(keying_runs(levels, step_seconds, smoothing_seconds,
                              {.reach_seconds = nearby_seconds}),
                  ratio, smoothing_seconds);
  };
  // Another rate must fit clearly better than the one found, and of those
  // that do, the best fitting is taken.
  const double found_misfit = misfit_of(1);
  const double found_spacing = spacing_misfit(smoothed, unit_seconds);
  double best = unit_seconds;
  double best_misfit = kWellFitting;
  for (double ratio : kRelatedRates) {
    const double rate = ratio / unit_seconds;
    if (rate < kSlowest || rate > kFastest) continue;
    const double misfit = misfit_of(ratio);
    // Nor may its dots and their gaps fit clearly worse than the unit's,
    // where both are told.
    const double spacing = ratio <= kMostSmoothedRatio
                               ? spacing_misfit(smoothed, unit_seconds / ratio)
                               : std::numeric_limits<double>::infinity();
    const bool spaced = !std::isfinite(spacing) || !std::isfinite(found_spacing) ||
                        spacing < found_spacing + kMisfitMargin;
    if (misfit < found_misfit - kMisfitMargin && misfit < best_misfit && spaced) {
      best = 1 / rate;
      best_misfit = misfit;
    }
  }
  return best;
}

// The unit read from the moments the marks begin: a mark and the gap after
// it last two units (a dot and a gap within a character), four (a dash and
// such a gap, a dot and a character gap) or six (a dash and a character
// gap), whatever the weight, the threshold and the levels' window (what
// the mark gains the gap loses). Where the rhythm's lines lie too low for
// the spectrum (keying faster than it looks at, whose changes blur over
// its span) or another rate's lines won (other stations, gaps between
// calls), the marks still begin on that grid.
//
// The pairs are read on levels barely smoothed (at 60 WPM the levels'
// window leaves a gap within a character a few milliseconds), their edges
// placed between the levels' steps (a step is a twentieth of a pair of two
// units at 60 WPM).
constexpr double kPairSmoothingSeconds = 0.008;
// The units looked at [WPM], in steps of this ratio.
constexpr double kPairSlowestWpm = 9;
constexpr double kPairFastestWpm = 62;
constexpr double kPairRateStep = 1.02;
// A pair is on the grid of a unit where its length lies within this of 2, 4
// or 6 units (log ratio): first loosely, to find the unit, then tightly.
constexpr double kPairLooseReach = 0.1;
constexpr double kPairTightReach = 0.05;
// The unit read so replaces the rhythm's only where the rhythm's is slower
// by this ratio at least (it took a fraction of the speed, a half or a
// third, or the fastest it looks at for a faster one), and the pairs make
// it plain: this many and this share of them on its tight grid, and those
// as tight as a machine keys (the median of their log ratios to it: under
// 0.01 at +10 dB, the edges placed between the levels' steps; noise's
// flicker and other stations, which put a tenth to a fifth of their pairs
// on some fast grid by chance, scatter them 0.014 and more).
constexpr double kPairLeastRatio = 1.15;
constexpr std::size_t kFewestPairs = 20;
constexpr double kLeastPairShare = 0.2;
constexpr double kLoosestPairs = 0.012;
// Or where twice the share that chance puts on a grid is on it, and the
// marks fit its dots and dashes well (kWellFitting): noise at 0 dB and
// jitter scatter a machine's pairs as widely as chance's, but leave half
// of them or more on the grid; chance's pieces of marks fit no dots and
// dashes (0.04 and more).
constexpr double kClearPairShare = 0.4;
// Nor where the rhythm's own grid holds nearly as many: at half the unit
// it holds only the pairs of four units (two of its own), at a third only
// those of six; heavy weight (dashes of 3.5 dots) puts the pairs after
// dashes off every grid, and a faster one may then hold a few more by
// chance.
constexpr double kMorePairs = 1.3;

struct PairGrid {
  std::size_t count = 0;
  std::vector<double> units;  // each pair's length over its units
};

PairGrid pairs_on_grid(const Runs& runs, double unit_seconds, double reach) {
  PairGrid grid;
  for (std::size_t i = 0; i < runs.down.size() && i < runs.up.size(); ++i) {
    const double pair = runs.down[i] + runs.up[i];
    for (const int units : {2, 4, 6}) {
      if (std::abs(std::log(pair / (units * unit_seconds))) < reach) {
        ++grid.count;
        grid.units.push_back(pair / units);
        break;
      }
    }
  }
  return grid;
}

// The unit whose grid holds the most pairs, where they make it plain
// (above) and it is faster than the rhythm's `rhythm_unit` by that ratio;
// otherwise the rhythm's.
double paired_unit(std::span<const float> levels, double step_seconds,
                   double window_seconds, double rhythm_unit) {
  // The threshold of the whole: the unit is not known yet, nor how far the
  // level nearby should reach, and a mark's beginning to the next is the
  // same at any threshold.
  const Runs runs =
      keying_runs(levels, step_seconds, kPairSmoothingSeconds, {.between_steps = true});
  const std::size_t pairs = std::min(runs.down.size(), runs.up.size());
  if (pairs < kFewestPairs) return rhythm_unit;
  double best = 0;
  std::size_t most = 0;
  for (double wpm = kPairFastestWpm; wpm >= kPairSlowestWpm; wpm /= kPairRateStep) {
    const double unit = kDotSecondsTimesWpm / wpm;
    const std::size_t count = pairs_on_grid(runs, unit, kPairLooseReach).count;
    if (count > most) {
      most = count;
      best = unit;
    }
  }
  if (most == 0 || rhythm_unit < kPairLeastRatio * best) return rhythm_unit;
  std::vector<double> loose = pairs_on_grid(runs, best, kPairLooseReach).units;
  best = median<double>(loose);
  const PairGrid tight = pairs_on_grid(runs, best, kPairTightReach);
  const double count = static_cast<double>(tight.count);
  if (rhythm_unit < kPairLeastRatio * best || tight.count < kFewestPairs ||
      count < kLeastPairShare * static_cast<double>(pairs) ||
      count < kMorePairs * static_cast<double>(
                               pairs_on_grid(runs, rhythm_unit, kPairTightReach).count))
    return rhythm_unit;
  std::vector<double> deviations;
  for (double u : tight.units) deviations.push_back(std::abs(std::log(u / best)));
  const double misfit =
      mark_misfit(runs.down, best, window_seconds + kPairSmoothingSeconds);
  // Dots and dashes both among the marks, as Morse keys them; and the pairs
  // as tight as a machine keys, or most of them on the grid and the marks
  // fitting its dots and dashes well, or the marks fitting them well where
  // the rhythm's unit fits no dots and dashes at all (a hand keys fast and
  // unevenly: its pairs scatter, the rhythm's lines smear).
  const bool fits = misfit <= kWellFitting;
  const bool plain =
      median<double>(deviations) <= kLoosestPairs ||
      (count >= kClearPairShare * static_cast<double>(pairs) && fits) ||
      (fits && !std::isfinite(mark_misfit(runs.down, rhythm_unit,
                                          window_seconds + kPairSmoothingSeconds)));
  if (!std::isfinite(misfit) || !plain) return rhythm_unit;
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
  const double unit = fitting_unit(levels, step_seconds, window_seconds, 1 / best_hz);
  return paired_unit(levels, step_seconds, window_seconds, unit);
}

double find_gap_unit_seconds(std::span<const float> levels, double step_seconds,
                             double unit_seconds) {
  const Runs runs = keying_runs(levels, step_seconds, kGapSmoothingUnits * unit_seconds,
                                {.reach_seconds = kNearbyUnits * unit_seconds});
  std::vector<double> gaps;
  for (double seconds : runs.up) {
    const double units = seconds / unit_seconds;
    if (units >= kShortestGapUnits && units <= kLongestGapUnits) gaps.push_back(units);
  }
  if (gaps.size() < kFewestGaps) return unit_seconds;
  const double stretch = median<double>(gaps) / kCharacterGapUnits;
  return stretch >= kLeastStretch ? stretch * unit_seconds : unit_seconds;
}

KeyingTiming measure_keying(std::span<const float> levels, double step_seconds,
                            double window_seconds, double unit_seconds,
                            double gap_unit_seconds) {
  const KeyingTiming machine = KeyingTiming::machine(unit_seconds, gap_unit_seconds);
  const double smoothing = kTimingSmoothingUnits * unit_seconds;
  const double nearby = kNearbyUnits * unit_seconds;
  const double shortest = kShortestRunUnits * unit_seconds;
  // A mark's run in the levels is `shorter` than the mark, and a gap's as
  // much longer.
  const auto lengths = [&](const Runs& runs, double shorter, std::vector<double>& marks,
                           std::vector<double>& gaps) {
    for (double m : runs.down) {
      m += shorter;
      if (m >= shortest && m <= kLongestMarkSeconds) marks.push_back(m);
    }
    for (double g : runs.up) {
      g -= shorter;
      if (g >= shortest && g <= kLongestGapSeconds) gaps.push_back(g);
    }
  };
  // The spread of the dots and of the gaps within characters, as a
  // standard deviation (the median absolute deviation of a normal one is
  // 0.6745 of it), where the clusters are plainly keying's (the dashes
  // tight and apart); of the dashes and the gaps between characters too,
  // each as a share of its own length. Measured of each mark at its own
  // level, half a window shorter there: one threshold for all measured a
  // strong signal's lengths as straying by a third of a unit where the
  // keying strayed by 15 %, and fading's troughs scattered them (and passed
  // more of them for dots). But not the lengths themselves: slow key edges
  // shorten a mark at its own level as weight does. Less the part that
  // noise added: the search weighs noise in the evidence, and the keying's
  // own spread is all that its lengths' penalties are to allow.
  const auto with_spreads = [&](KeyingTiming t, bool words) {
    const Runs own = keying_runs(levels, step_seconds, smoothing,
                                 {.edges = Edges::own_level,
                                  .reach_seconds = nearby,
                                  .window_seconds = window_seconds});
    std::vector<double> own_marks, own_gaps;
    lengths(own, window_seconds / 2, own_marks, own_gaps);
    const Split elements = split_lengths(std::move(own_marks), t.dot, t.dash);
    if (elements.longer.spread > kTightestDashes ||
        elements.longer.middle < kLeastReplacingDashRatio * elements.shorter.middle)
      return t;
    const Split spaces =
        split_lengths(std::move(own_gaps), t.element_gap, t.character_gap);
    const auto keyings = [&](std::initializer_list<const Cluster*> kinds, double noise) {
      const double measured =
          spread_to_the_step(kinds, step_seconds) / kDeviationOfSpread;
      return std::sqrt(std::max(0.0, measured * measured - noise * noise));
    };
    // The dots and the gaps within characters stray alike (by the jitter of
    // their edges), and are measured as one kind.
    t.spread = keyings({&elements.shorter, &spaces.shorter}, own.noise / t.unit());
    if (t.spread > 0) {
      t.dash_spread = keyings({&elements.longer}, own.noise / t.dash);
      const Split between = split_lengths(spaces.longer.lengths, t.character_gap,
                                          kWordGapUnits * gap_unit_seconds);
      t.character_gap_spread = keyings({words ? &between.shorter : &spaces.longer},
                                       own.noise / t.character_gap);
    }
    return t;
  };
  // The lengths, at one threshold for all: a window shorter (machine keying
  // at 12 to 30 WPM measures so).
  std::vector<double> marks, gaps;
  lengths(keying_runs(levels, step_seconds, smoothing,
                      {.edges = Edges::midway, .reach_seconds = nearby}),
          window_seconds, marks, gaps);
  if (marks.size() < kFewestTimedRuns || gaps.size() < kFewestTimedRuns) return machine;
  const Split elements =
      split_lengths(std::move(marks), unit_seconds, kDashUnits * unit_seconds);
  const Split spaces = split_lengths(std::move(gaps), kElementGapUnits * unit_seconds,
                                     kCharacterGapUnits * gap_unit_seconds);
  const Cluster& dots = elements.shorter;
  const Cluster& dashes = elements.longer;
  const Cluster& inside = spaces.shorter;
  const auto tight = [](const Cluster& c) {
    return c.share >= kLeastClusterShare && c.spread <= kLoosestCluster;
  };
  const double dash_ratio = dashes.middle / dots.middle;
  const double gap_ratio = inside.middle / dots.middle;
  if (!tight(dots) || !tight(dashes) || !tight(inside) || dash_ratio < kLeastDashRatio ||
      dash_ratio > kMostDashRatio || gap_ratio < kLeastElementGapRatio ||
      gap_ratio > kMostElementGapRatio)
    // Too scattered at one threshold to be measured (fading, noise):
    // machine keying's lengths, and how far the marks at their own levels
    // stray from them.
    return with_spreads(machine, true);
  KeyingTiming timing{.dot = dots.middle,
                      .dash = dashes.middle,
                      .element_gap = inside.middle,
                      .character_gap = 0,
                      .word_gap = 0};
  // The longer gaps: between characters, and fewer between words.
  const Split between =
      split_lengths(spaces.longer.lengths, kCharacterGapUnits * gap_unit_seconds,
                    kWordGapUnits * gap_unit_seconds);
  const bool words =
      between.longer.lengths.size() >= kFewestWordGaps &&
      between.longer.middle >= kLeastWordGapRatio * between.shorter.middle &&
      between.shorter.share >= 1 - between.shorter.share;
  timing.character_gap = words ? between.shorter.middle : spaces.longer.middle;
  // The rhythm's unit stands unless the marks and gaps measured disagree
  // with it: jitter smears the rhythm's lines, and their strongest may lie
  // a fifth off the unit. Keying near enough machine keying's is taken for
  // it, in that unit: fading and noise move the levels' edges a little.
  const double u = timing.unit();
  const double rhythm_unit = std::abs(u / unit_seconds - 1) > kUnitsDisagree &&
                                     dashes.spread <= kTightestDashes &&
                                     dash_ratio >= kLeastReplacingDashRatio &&
                                     dots.share <= kMostDotShare
                                 ? u
                                 : unit_seconds;
  const bool timed = dots.spread <= kLoosestTimedCluster &&
                     inside.spread <= kLoosestTimedCluster &&
                     dashes.spread <= kLoosestTimedCluster;
  const KeyingTiming spreads = with_spreads(timing, words);
  if (!timed || (std::abs(timing.dot - timing.element_gap) <= kLeastWeightUnits * u &&
                 std::abs(timing.dash / timing.dot - kDashUnits) <= kDashRatioSlack)) {
    KeyingTiming machine_like =
        KeyingTiming::machine(rhythm_unit, gap_unit_seconds * rhythm_unit / unit_seconds);
    machine_like.take_spreads_of(spreads);
    return machine_like;
  }
  timing = spreads;
  // Weight shortens a word gap as it does every gap. Of the word gaps
  // measured, not the longer pauses a sender leaves at the end of a line:
  // among a transmission's few word gaps they may be as many, and a word
  // gap taken as long as them ran every word together.
  const double weight = timing.dot - timing.unit();
  const double keyed_word_gap = kWordGapUnits * timing.gap_unit() - weight;
  std::vector<double> word_gaps;
  for (double g : between.longer.lengths) {
    if (g <= kLongestWordGapShare * keyed_word_gap) word_gaps.push_back(g);
  }
  timing.word_gap = words && word_gaps.size() >= kFewestWordGaps
                        ? median<double>(word_gaps)
                        : keyed_word_gap;
  return timing;
}

}  // namespace cw::listen
