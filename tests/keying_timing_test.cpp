// The keying's timing measured apart (dots, dashes and the gaps within
// characters, between them and between words), and a reading of keying of
// those lengths: levels and evidence made up from keying of known lengths,
// so that what must be measured and read is known.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "keyed_steps.hpp"
#include "listen/frame_reader.hpp"
#include "listen/keying_speed.hpp"
#include "listen/morse_code.hpp"

namespace cw::listen {
namespace {

// Levels every 2 ms, over windows of 20 ms, as the listener measures them.
constexpr double kStepSeconds = 0.002;
constexpr double kWindowSeconds = 0.02;
constexpr double kUnit = 0.06;  // 20 WPM

// Keying in units of `kUnit`: each element and gap its length.
struct Keyed {
  double dot = 1;
  double dash = kDashUnits;
  double element_gap = kElementGapUnits;
  double character_gap = kCharacterGapUnits;
  double word_gap = kWordGapUnits;
};

// The lengths of `text`'s marks and gaps [s], key-down first.
std::vector<double> lengths_of(std::string_view text, const Keyed& k) {
  std::vector<double> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (i > 0) out.push_back((text[i - 1] == ' ' ? k.word_gap : k.character_gap) * kUnit);
    const std::string_view pattern = morse_pattern(text[i]);
    for (std::size_t e = 0; e < pattern.size(); ++e) {
      if (e > 0) out.push_back(k.element_gap * kUnit);
      out.push_back((pattern[e] == '-' ? k.dash : k.dot) * kUnit);
    }
  }
  return out;
}

// How much shorter than its mark a mark's run in the listener's levels is
// (its gaps' as much longer): a window, as its own levels of machine keying
// show it.
constexpr double kRunShortening = kWindowSeconds;

// The listener's levels of that keying at +20 dB, as its own levels of
// machine keying show it, each mark at `mark_level(i)` for the i-th mark.
template <typename Level>
std::vector<float> levels_of(std::string_view text, const Keyed& k, Level mark_level) {
  const auto steps = [](double seconds) {
    return static_cast<std::size_t>(std::lround(seconds / kStepSeconds));
  };
  // Each edge at the step nearest its time, so that rounding leaves no
  // length of a kind longer or shorter than the rest.
  std::vector<float> levels;
  double end = 0.5;
  levels.resize(steps(end), 1.0f);
  bool down = true;
  int mark = 0;
  for (double seconds : lengths_of(text, k)) {
    // A gap's run takes up what its mark's left.
    levels.resize(steps(end + seconds - (down ? kRunShortening : 0)),
                  down ? mark_level(mark++) : 1.0f);
    end += seconds;
    down = !down;
  }
  levels.resize(steps(end + 0.5), 1.0f);
  return levels;
}

std::vector<float> levels_of(std::string_view text, const Keyed& k) {
  return levels_of(text, k, [](int) { return 100.0f; });
}

constexpr const char* kText =
    "DE JA1XYZ 0257F74012E7B88E8FF0E883AE94E1F443F009ECA8C2F5 DE JA1XYZ "
    "025CC0AC90A2EC7050D08BE50E6A47D87BCA178B2CD796";

struct TimingCase {
  const char* name;
  Keyed keyed;
  // What is measured [units]; a dot and a character gap of 0: machine
  // keying in the unit given.
  Keyed measured;
  friend void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }
};

class KeyingTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(KeyingTimingTest, MeasuresEachLengthApart) {
  const TimingCase& c = GetParam();
  const std::vector<float> levels = levels_of(kText, c.keyed);
  const KeyingTiming t =
      measure_keying(levels, kStepSeconds, kWindowSeconds, kUnit, kUnit);
  // A step and a half of the levels either way.
  const double within = 1.5 * kStepSeconds;
  EXPECT_NEAR(t.dot, c.measured.dot * kUnit, within);
  EXPECT_NEAR(t.dash, c.measured.dash * kUnit, within);
  EXPECT_NEAR(t.element_gap, c.measured.element_gap * kUnit, within);
  EXPECT_NEAR(t.character_gap, c.measured.character_gap * kUnit, within);
  EXPECT_NEAR(t.word_gap, c.measured.word_gap * kUnit, 4 * within);
  // The unit is a dot's and its gap's half, whatever the weight.
  EXPECT_NEAR(t.unit(), (c.measured.dot + c.measured.element_gap) / 2 * kUnit, within);
}

INSTANTIATE_TEST_SUITE_P(
    Keying, KeyingTimingTest,
    ::testing::Values(
        TimingCase{"machine", {}, {}},
        // Dashes 3.5 dots, dots 1.2 units, every gap shorter by as much.
        TimingCase{"heavy_weight", {1.2, 4.2, 0.8, 2.8, 6.8}, {1.2, 4.2, 0.8, 2.8, 6.8}},
        TimingCase{"light_weight", {0.8, 2.8, 1.2, 3.2, 7.2}, {0.8, 2.8, 1.2, 3.2, 7.2}},
        // Characters at 20 WPM, gaps as at 10 (Farnsworth): the elements
        // are a machine's, and so is the rest, in the units the rhythm gave.
        TimingCase{"farnsworth", {1, 3, 1, 6.4, 15}, {}},
        // Weight of a tenth of a unit: a machine's.
        TimingCase{"slight_weight", {1.1, 3.1, 0.9, 2.9, 6.9}, {}},
        TimingCase{"weight_just_measured",
                   {1.15, 3.15, 0.85, 2.85, 6.85},
                   {1.15, 3.15, 0.85, 2.85, 6.85}},
        // A hand's long dashes and short gaps within characters.
        TimingCase{"hand", {1.1, 3.9, 0.9, 3.6, 8}, {1.1, 3.9, 0.9, 3.6, 8}},
        // Dashes under twice a dot, or over five times: not Morse keying
        // as measured (two kinds of noise), machine keying in the unit.
        TimingCase{"dashes_too_short", {1.2, 2.3, 0.8, 2.8, 6.8}, {}},
        TimingCase{"dashes_too_long", {0.8, 4.1, 1.2, 3.2, 7.2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The tone's level changing while it is keyed (fading, a receiver's gain
// control), key-up's staying: `gain` of the time [s] scales key-down's
// level above key-up's, 30 dB at its strongest (as a signal at +20 dB
// gives the listener's levels).
template <typename Gain>
std::vector<float> levels_changing(std::string_view text, const Keyed& k, Gain gain) {
  std::vector<float> levels = levels_of(text, k);
  for (std::size_t t = 0; t < levels.size(); ++t)
    if (levels[t] > 1) levels[t] = 1 + 999 * gain(t * kStepSeconds);
  return levels;
}

// However much the tone's level moves within a second, the gaps between
// characters and between words are told apart as keyed (heavy weight, so
// that the lengths are measured, not taken for a machine's): with
// key-down's threshold from the levels of the whole, the marks where the
// tone is weak went unseen, the gaps either side merged into pauses, and
// the character gaps measured passed for word gaps. Within a tenth: where
// the tone is weak its marks' edges are told a little higher up, and the
// lengths may stray too far to be taken as measured (machine keying in
// the unit given, 3 and 7 units).
TEST(KeyingTiming, TheLengthsStandWhereTheTonesLevelChanges) {
  const auto db = [](double d) { return std::pow(10.0, d / 10); };
  const auto fading = [&](double depth_db, double period) {
    return [=](double s) {
      return db(-depth_db / 2 * (1 - std::cos(2 * std::numbers::pi * s / period)));
    };
  };
  const struct {
    const char* name;
    std::function<double(double)> gain;
  } cases[] = {
      {"fading by 10 dB once in 2 s", fading(10, 2)},
      {"fading by 15 dB once in 3 s", fading(15, 3)},
      // A strong first second, then 12 dB weaker (a gain control settling).
      {"12 dB weaker after a second", [&](double s) { return s < 1.5 ? 1.0 : db(-12); }},
  };
  const Keyed heavy{1.2, 4.2, 0.8, 2.8, 6.8};
  for (const auto& c : cases) {
    const std::vector<float> levels = levels_changing(kText, heavy, c.gain);
    const KeyingTiming t =
        measure_keying(levels, kStepSeconds, kWindowSeconds, kUnit, kUnit);
    EXPECT_NEAR(t.character_gap, heavy.character_gap * kUnit, 0.1 * 3 * kUnit) << c.name;
    EXPECT_NEAR(t.word_gap, heavy.word_gap * kUnit, 0.1 * 7 * kUnit) << c.name;
    const double within = 1.5 * kStepSeconds;
    EXPECT_NEAR(find_gap_unit_seconds(levels, kStepSeconds, kUnit), kUnit, within)
        << c.name;
  }
}

TEST(KeyingTiming, DashesJustOverTwiceADotAreMeasured) {
  const Keyed keyed{1.2, 2.5, 0.8, 2.8, 6.8};
  const KeyingTiming t =
      measure_keying(levels_of(kText, keyed), kStepSeconds, kWindowSeconds, kUnit, kUnit);
  EXPECT_NEAR(t.dash, 2.5 * kUnit, 1.5 * kStepSeconds);
}

TEST(KeyingTiming, TooFewMarksAreMachineKeyingInTheUnitGiven) {
  // "DE JA1XYZ" holds 20 marks, fewer than the timing is measured from.
  const KeyingTiming t = measure_keying(levels_of("DE JA1XYZ", {1.2, 4.2, 0.8, 2.8, 6.8}),
                                        kStepSeconds, kWindowSeconds, kUnit, 2 * kUnit);
  EXPECT_DOUBLE_EQ(t.dot, kUnit);
  EXPECT_DOUBLE_EQ(t.dash, 3 * kUnit);
  EXPECT_DOUBLE_EQ(t.character_gap, 6 * kUnit);
  EXPECT_DOUBLE_EQ(t.word_gap, 14 * kUnit);
  EXPECT_DOUBLE_EQ(t.gap_unit(), 2 * kUnit);
}

// The rhythm's unit stands where the marks and gaps agree with it to 6 %;
// beyond, their own unit is taken (jitter smears the rhythm's lines).
TEST(KeyingTiming, TheUnitMeasuredReplacesTheRhythmsWhereTheyDisagree) {
  const std::vector<float> levels = levels_of(kText, {});
  for (const auto& [guess, expected] : std::vector<std::pair<double, double>>{
           {1.05, 1.05}, {0.95, 0.95}, {1.08, 1}, {0.92, 1}}) {
    const KeyingTiming t = measure_keying(levels, kStepSeconds, kWindowSeconds,
                                          guess * kUnit, guess * kUnit);
    EXPECT_NEAR(t.unit(), expected * kUnit, 1.5 * kStepSeconds) << guess;
  }
}

// How far the lengths stray is measured where the keying shows it plainly,
// so that the search allows jitter its own spread: none in machine keying,
// about the share each length strays by where the elements and gaps are
// 15 % longer, as keyed, and 15 % shorter by turns.
TEST(KeyingTiming, MeasuresHowFarTheLengthsStray) {
  const std::string text = std::string(kText) + " " + kText;
  const KeyingTiming steady =
      measure_keying(levels_of(text, {}), kStepSeconds, kWindowSeconds, kUnit, kUnit);
  EXPECT_LT(steady.spread, 0.05);
  // Of each kind, by turns 15 % long, as keyed and 15 % short: the median
  // deviation 15 %, a standard deviation of 0.21.
  std::vector<double> lengths = lengths_of(text, {});
  constexpr double kTurns[] = {1.15, 1.0, 0.85};
  for (std::size_t i = 0; i < lengths.size(); ++i) lengths[i] *= kTurns[(i / 2) % 3];
  std::vector<float> levels(250, 1.0f);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const double seconds = lengths[i] + (i % 2 == 0 ? -kRunShortening : kRunShortening);
    levels.insert(levels.end(),
                  static_cast<std::size_t>(std::lround(seconds / kStepSeconds)),
                  i % 2 == 0 ? 100.0f : 1.0f);
  }
  levels.insert(levels.end(), 250, 1.0f);
  const KeyingTiming jittered =
      measure_keying(levels, kStepSeconds, kWindowSeconds, kUnit, kUnit);
  EXPECT_GT(jittered.spread, 0.15);
  EXPECT_LT(jittered.spread, 0.3);
}

// Levels as a receiver's make them: a tone keyed with `lengths` [s],
// key-down first, each mark at its own power `mark_power(i)`, in noise of
// power 1 (`noise`: its share of that), its power over the last window at
// every step: each edge a slope a window long.
template <typename Power>
std::vector<float> received_levels(const std::vector<double>& lengths, Power mark_power,
                                   double noise, unsigned seed) {
  const int window = static_cast<int>(std::lround(kWindowSeconds / kStepSeconds));
  std::vector<double> amplitude(250, 0.0);
  double end = 0.5;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    end += lengths[i];
    const double a = i % 2 == 0 ? std::sqrt(mark_power(static_cast<int>(i / 2))) : 0.0;
    amplitude.resize(static_cast<std::size_t>(std::lround(end / kStepSeconds)), a);
  }
  amplitude.resize(amplitude.size() + 250, 0.0);
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, std::sqrt(noise / 2));
  std::vector<std::complex<double>> heard;
  for (double a : amplitude) heard.emplace_back(a + normal(random), normal(random));
  std::vector<float> levels;
  std::complex<double> sum = 0;
  for (std::size_t t = 0; t < heard.size(); ++t) {
    sum += heard[t];
    if (t >= static_cast<std::size_t>(window)) sum -= heard[t - window];
    levels.push_back(static_cast<float>(std::norm(sum / static_cast<double>(window))));
  }
  return levels;
}

// Noise moves the edges the lengths are measured at (each mark's at its
// own level, not at one threshold for all, which took a strong signal's
// weaker marks for shorter); the search weighs
// noise in the evidence, so the spread it allows the lengths is the
// keying's own: machine keying in noise strays by next to nothing, and
// keying that strays by 15 % strays so in noise as well.
TEST(KeyingTiming, TheKeyingsSpreadLeavesOutTheNoises) {
  const std::string text = std::string(kText) + " " + kText;
  const std::vector<double> steady = lengths_of(text, {});
  std::vector<double> jittered = steady;
  std::mt19937 random(7);
  std::normal_distribution<double> jitter(0.0, 0.15 * kUnit);
  for (double& l : jittered) l = std::max(0.3 * kUnit, l + jitter(random));
  const auto spread = [](const std::vector<double>& lengths, double power) {
    return measure_keying(received_levels(
                              lengths, [&](int) { return power; }, 1, 3),
                          kStepSeconds, kWindowSeconds, kUnit, kUnit)
        .spread;
  };
  // 30 dB over the noise in the window's band (its power a tenth of
  // noise's), 20 and 13: +13, +3 and -5 dB over 2500 Hz. At 13 dB the
  // dashes no longer stand plainly apart, and no spread is measured.
  for (double power : {100.0, 10.0, 2.0}) EXPECT_LT(spread(steady, power), 0.05) << power;
  for (double power : {100.0, 10.0})
    EXPECT_NEAR(spread(jittered, power), 0.15, 0.04) << power;
}

// Fading scatters the lengths at one threshold for all (its troughs cut
// marks short, and more of them pass for dots, or the clusters of lengths
// are too loose to be measured at all), but not each mark's at its own
// level: jittered keying in fading is measured as straying (it was taken
// for a machine's, its jitter unallowed for).
TEST(KeyingTiming, TheSpreadIsMeasuredInFading) {
  struct Fading {
    double power;  // at its strongest, over the window's noise
    double depth_db;
    double period_s;
    double jitter;  // of a unit
  };
  // 10 dB once in 3 s, 20 % jitter, 20 dB over the noise in the window's
  // band: two thirds of the marks pass for dots. 10 dB once a second, 25 %
  // jitter, 13 dB: the gaps within characters are too scattered to be
  // measured.
  for (const Fading& f : {Fading{100, 10, 3, 0.2}, Fading{20, 10, 1, 0.25}}) {
    const std::string text = std::string(kText) + " " + kText + " " + kText;
    std::vector<double> lengths = lengths_of(text, {});
    std::mt19937 random(17);
    std::normal_distribution<double> jitter(0.0, f.jitter * kUnit);
    for (double& l : lengths) l = std::max(0.3 * kUnit, l + jitter(random));
    std::vector<double> starts;  // of each mark [s]
    double t = 0.5;
    for (std::size_t i = 0; i < lengths.size(); t += lengths[i++])
      if (i % 2 == 0) starts.push_back(t);
    const auto faded = [&](int mark) {
      const double phase = std::cos(2 * std::numbers::pi * starts[mark] / f.period_s);
      return f.power * std::pow(10.0, -f.depth_db / 10 * (1 - phase) / 2);
    };
    const KeyingTiming timing =
        measure_keying(received_levels(lengths, faded, 1, 9), kStepSeconds,
                       kWindowSeconds, kUnit, kUnit);
    EXPECT_NEAR(timing.spread, f.jitter, 0.05) << f.power;
  }
}

// A sender's longer pauses at the ends of lines are no word gaps: half the
// word gaps of 12 units, and the word gap is still 7 (the middle of them
// all, 12, ran every word together).
TEST(KeyingTiming, LongerPausesAreNoWordGaps) {
  std::vector<double> lengths = lengths_of(std::string(kText) + " " + kText, {});
  int word_gaps = 0;
  for (double& l : lengths) {
    if (std::abs(l - kWordGapUnits * kUnit) < 1e-9 && word_gaps++ % 2 == 0)
      l = 12 * kUnit;
  }
  ASSERT_GE(word_gaps, 6);
  const KeyingTiming t = measure_keying(received_levels(
                                            lengths, [](int) { return 100.0; }, 1, 5),
                                        kStepSeconds, kWindowSeconds, kUnit, kUnit);
  EXPECT_NEAR(t.word_gap, kWordGapUnits * kUnit, 0.5 * kUnit);
}

// The spread is measured finer than the step the lengths are measured to:
// the same keyer's jitter, a little wider each time, measured wider each
// time and near its own. (The median of the deviations themselves moved by
// a twentieth of a unit at a time, and took 25 % jitter for 20 or 30 %.)
TEST(KeyingTiming, TheSpreadIsMeasuredFinerThanAStep) {
  const std::string text = std::string(kText) + " " + kText;
  const std::vector<double> steady = lengths_of(text, {});
  std::mt19937 random(13);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> z;
  for (std::size_t i = 0; i < steady.size(); ++i) z.push_back(normal(random));
  double last = 0;
  for (double jitter : {0.19, 0.21, 0.23, 0.25, 0.27}) {
    std::vector<double> lengths = steady;
    for (std::size_t i = 0; i < lengths.size(); ++i)
      lengths[i] = std::max(0.3 * kUnit, lengths[i] + jitter * z[i] * kUnit);
    const double spread = measure_keying(received_levels(
                                             lengths, [](int) { return 1000.0; }, 1, 5),
                                         kStepSeconds, kWindowSeconds, kUnit, kUnit)
                              .spread;
    EXPECT_NEAR(spread, jitter, 0.03) << jitter;
    EXPECT_GT(spread, last) << jitter;
    last = spread;
  }
}

// Noise breaks marks into pieces that pass for dots: where dots are more
// than 65 % of the marks, the rhythm's unit stands; lengths of their own
// are still taken from clusters as tight as keying's.
TEST(KeyingTiming, MarksMostlyDotsLeaveTheRhythmsUnit) {
  // 2 dashes and 5 dots a word: 71 % dots; 4 dashes and 6 dots: 60 %.
  const std::string dots = "SAN SAN SAN SAN SAN SAN SAN SAN";
  const std::string fewer = "5KM 5KM 5KM 5KM 5KM 5KM 5KM";
  const double guess = 1.1 * kUnit;
  const KeyingTiming mostly =
      measure_keying(levels_of(dots, {}), kStepSeconds, kWindowSeconds, guess, guess);
  EXPECT_DOUBLE_EQ(mostly.unit(), guess);
  const KeyingTiming measured =
      measure_keying(levels_of(fewer, {}), kStepSeconds, kWindowSeconds, guess, guess);
  EXPECT_NEAR(measured.unit(), kUnit, 1.5 * kStepSeconds);
  const KeyingTiming heavy = measure_keying(levels_of(dots, {1.2, 4.2, 0.8, 2.8, 6.8}),
                                            kStepSeconds, kWindowSeconds, kUnit, kUnit);
  EXPECT_NEAR(heavy.dot, 1.2 * kUnit, 1.5 * kStepSeconds);
}

// A dash shortened by jitter to just over two units (8 steps at 3.75 a
// unit, where the longest dot ends) is read as a dash at any strength: the
// lengths' penalties choose between a dot and a dash there, not a bound
// that a strong signal's lengths, measured to the step, fall on.
TEST(KeyingTiming, AShortDashIsReadAsADashAtAnyStrength) {
  // "5" and "4" ("....-"), its dash 8 steps, at 3.75 steps a unit; the
  // gaps within characters 4 steps, between characters 11.
  std::vector<bool> keyed(40, false);
  const auto key = [&](int steps, bool down) { keyed.insert(keyed.end(), steps, down); };
  for (int i = 0; i < 5; ++i) {
    if (i > 0) key(4, false);
    key(4, true);
  }
  key(11, false);
  for (int i = 0; i < 4; ++i) {
    key(4, true);
    key(4, false);
  }
  key(8, true);
  key(40, false);
  for (float noise : {1e-4f, 0.05f, 0.5f}) {
    const auto steps = test::keyed_steps(
        static_cast<int>(keyed.size()), [&](int t) { return keyed[t]; },
        test::constant(1), test::constant(0), noise);
    const FrameReader reader(3.75, 3.75, 7);
    const std::vector<HeardLine> lines =
        reader.read(steps, test::kSamplesPerStep, test::kRate, {true, true});
    ASSERT_EQ(lines.size(), 1u) << noise;
    EXPECT_EQ(lines[0].text, "54") << noise;
  }
}

// Keying of heavy weight read with the lengths measured, against machine
// keying's: each dot a step longer and each gap a step shorter than machine
// keying's at 4 steps a unit, each dash 6 steps longer (3.6 dots); the
// margin asked for is one that a dash so long in machine timing misses.
TEST(KeyingTiming, HeavyWeightIsReadSurelyWithItsOwnLengths) {
  constexpr int u = test::kStepsPerUnit;
  std::string units(10 * u, '0');
  const std::string text = "DE JA1XYZ 0257F74012E7B88E8FF0E883AE94E1F443F009ECA8C2F5";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (i > 0) units += std::string(text[i - 1] == ' ' ? 7 * u - 1 : 3 * u - 1, '0');
    const std::string_view pattern = morse_pattern(text[i]);
    for (std::size_t e = 0; e < pattern.size(); ++e) {
      if (e > 0) units += std::string(u - 1, '0');
      units += std::string(pattern[e] == '-' ? 3 * u + 6 : u + 1, '1');
    }
  }
  units += std::string(12 * u, '0');
  const auto steps = test::keyed_steps(
      static_cast<int>(units.size()), [&](int t) { return units[t] == '1'; },
      test::constant(1), test::constant(0), 0.05f);
  const auto read = [&](const FrameReader& reader) {
    std::string sure;
    for (const HeardLine& h :
         reader.read(steps, test::kSamplesPerStep, test::kRate, {true, true}))
      if (h.sure) sure += (sure.empty() ? "" : "|") + h.text;
    return sure;
  };
  const FrameReader weighed(MorseViterbi::Timing{.dot = u + 1,
                                                 .dash = 3 * u + 6,
                                                 .element_gap = u - 1,
                                                 .character_gap = 3 * u - 1,
                                                 .word_gap = 7 * u - 1},
                            kLeastSureBound);
  EXPECT_EQ(read(weighed), "DE JA1XYZ|0257F74012E7B88E8FF0E883AE94E1F443F009ECA8C2F5");
  const FrameReader machine(u, u, kLeastSureBound);
  EXPECT_EQ(read(machine), "");
}

// Jitter moves every edge by a share of a unit, so that a dash strays no
// further than a dot, and a gap between characters no further than one
// within: measured so, and not as a share of their own lengths, a dot
// stretched by jitter to 1.5 units and a gap between characters shortened
// to 2.25 stand surely apart from a dash and a gap within a character.
TEST(KeyingTiming, JitterOfAUnitsShareIsReadSurely) {
  constexpr int u = test::kStepsPerUnit;
  // Every kind strays by turns by up to two steps (half a unit) either
  // way, a step (a quarter of a unit) being the standard deviation: each
  // length of a kind the next of its cycle. One dot of a step.
  const std::vector<int> dots{4, 6, 3, 5, 2, 4, 5, 3, 1};
  const std::vector<int> dashes{12, 10, 13, 11, 14, 12};
  const std::vector<int> inside{4, 3, 5, 2, 6, 4, 5};
  const std::vector<int> between{12, 9, 14, 10, 13, 11};
  std::size_t dot = 0, dash = 0, gap = 0, character_gap = 0;
  const auto next = [](const std::vector<int>& lengths, std::size_t& i) {
    return lengths[i++ % lengths.size()];
  };
  std::string keyed(10 * u, '0');
  const std::string text = "DE JA1XYZ 0257F74012E7B88E8FF0E883AE94E1F443F009ECA8C2F5";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (i > 0)
      keyed +=
          std::string(text[i - 1] == ' ' ? 7 * u : next(between, character_gap), '0');
    const std::string_view pattern = morse_pattern(text[i]);
    for (std::size_t e = 0; e < pattern.size(); ++e) {
      if (e > 0) keyed += std::string(next(inside, gap), '0');
      keyed += std::string(pattern[e] == '-' ? next(dashes, dash) : next(dots, dot), '1');
    }
  }
  keyed += std::string(12 * u, '0');
  const auto steps = test::keyed_steps(
      static_cast<int>(keyed.size()), [&](int t) { return keyed[t] == '1'; },
      test::constant(1), test::constant(0), 0.05f);
  const auto sure = [&](double dash_spread, double character_gap_spread) {
    MorseViterbi::Timing timing = MorseViterbi::Timing::machine(u);
    timing.spread = 0.25;
    timing.dash_spread = dash_spread;
    timing.character_gap_spread = character_gap_spread;
    std::string out;
    for (const HeardLine& h :
         FrameReader(timing, kLeastSureBound)
             .read(steps, test::kSamplesPerStep, test::kRate, {true, true}))
      if (h.sure) out += (out.empty() ? "" : "|") + h.text;
    return out;
  };
  // A dash's and a gap between characters' share of their own lengths: a
  // third of a dot's.
  EXPECT_EQ(sure(0.25 / 3, 0.25 / 3),
            "DE JA1XYZ|0257F74012E7B88E8FF0E883AE94E1F443F009ECA8C2F5");
  // Every length straying by its own share, as a hand's: not sure.
  EXPECT_EQ(sure(0, 0), "");
}

// A length measured to the step strays further than the keying itself, by
// the rounding of its two edges: at four steps a unit, where a fifth of a
// unit's spread is measured, a gap within a character shortened to a step
// is one that the keying strays to, not a dip in a mark that no reading
// explains. Where the keying strays less it still is such a dip.
TEST(KeyingTiming, LengthsStrayFurtherByTheirRoundingToTheStep) {
  constexpr int u = test::kStepsPerUnit;
  std::string keyed(10 * u, '0');
  const std::string text = "DE JA1XYZ 0257F74012E7B88E8FF0E883AE94E1F443F009ECA8C2F5";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (i > 0) keyed += std::string(text[i - 1] == ' ' ? 7 * u : 3 * u, '0');
    const std::string_view pattern = morse_pattern(text[i]);
    for (std::size_t e = 0; e < pattern.size(); ++e) {
      // The first "B": its dash and first dot a step apart.
      if (e > 0) keyed += std::string(text[i] == 'B' && e == 1 ? 1 : u, '0');
      keyed += std::string(pattern[e] == '-' ? 3 * u : u, '1');
    }
  }
  keyed += std::string(12 * u, '0');
  const auto steps = test::keyed_steps(
      static_cast<int>(keyed.size()), [&](int t) { return keyed[t] == '1'; },
      test::constant(1), test::constant(0), 0.05f);
  const auto sure = [&](double spread) {
    MorseViterbi::Timing timing = MorseViterbi::Timing::machine(u);
    timing.spread = spread;
    std::string out;
    for (const HeardLine& h :
         FrameReader(timing, 0.01)
             .read(steps, test::kSamplesPerStep, test::kRate, {true, true}))
      if (h.sure) out += (out.empty() ? "" : "|") + h.text;
    return out;
  };
  EXPECT_EQ(sure(0.19), "DE JA1XYZ|0257F74012E7B88E8FF0E883AE94E1F443F009ECA8C2F5");
  EXPECT_EQ(sure(0.12), "DE JA1XYZ");
}

// A dash's and a gap between characters' spread are measured apart from a
// dot's: a share of a unit where jitter moves every edge alike, a share of
// their own where a hand stretches every length.
TEST(KeyingTiming, MeasuresHowFarDashesAndGapsStrayApart) {
  const std::string text = std::string(kText) + " " + kText;
  const std::vector<double> steady = lengths_of(text, {});
  std::vector<double> jittered = steady, stretched = steady;
  std::mt19937 random(11);
  std::normal_distribution<double> normal(0.0, 0.15);
  for (std::size_t i = 0; i < steady.size(); ++i) {
    const double z = normal(random);
    jittered[i] = std::max(0.3 * kUnit, steady[i] + z * kUnit);
    stretched[i] = steady[i] * std::exp(z);
  }
  const auto measure = [](const std::vector<double>& lengths) {
    return measure_keying(received_levels(
                              lengths, [](int) { return 100.0; }, 1, 5),
                          kStepSeconds, kWindowSeconds, kUnit, kUnit);
  };
  const KeyingTiming jitter = measure(jittered);
  EXPECT_NEAR(jitter.spread, 0.15, 0.04);
  EXPECT_NEAR(jitter.dash_spread, 0.05, 0.03);
  EXPECT_NEAR(jitter.character_gap_spread, 0.05, 0.03);
  const KeyingTiming hand = measure(stretched);
  EXPECT_NEAR(hand.spread, 0.15, 0.04);
  EXPECT_NEAR(hand.dash_spread, 0.15, 0.04);
  EXPECT_NEAR(hand.character_gap_spread, 0.15, 0.04);
}

}  // namespace
}  // namespace cw::listen
