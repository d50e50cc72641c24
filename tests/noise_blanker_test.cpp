// The noise blanker on made-up audio: noise, a keyed tone, and bursts of
// static laid over them where the test says.

#include "listen/noise_blanker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace cw::listen {
namespace {

constexpr int kRate = 8000;

struct Burst {
  double start_s;
  double length_s;
  double db;  // above the noise
};

// Noise of unit power a sample, with a tone keyed `keyed(t)` at `snr_db`
// against the noise's power (the whole band's), and bursts of noise.
// Another station beside the tone: `offset_hz` away, `level_db` against it,
// keyed as the tone is but shifted by `lag_s`.
struct Beside {
  double offset_hz = 0;
  double level_db = -200;
  double lag_s = 0;
};

template <typename Keyed>
std::vector<float> audio(double seconds, double snr_db, Keyed keyed,
                         const std::vector<Burst>& bursts, unsigned seed = 3,
                         Beside beside = {}) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, 1);
  const auto n = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> x(n);
  const double amplitude = std::sqrt(2 * std::pow(10, snr_db / 10));
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0.01 * gauss(random);
    if (keyed(t)) v += 0.01 * amplitude * std::sin(2 * std::numbers::pi * 700 * t);
    if (keyed(t - beside.lag_s))
      v += 0.01 * amplitude * std::pow(10, beside.level_db / 20) *
           std::sin(2 * std::numbers::pi * (700 + beside.offset_hz) * t);
    for (const Burst& b : bursts) {
      if (t >= b.start_s && t < b.start_s + b.length_s)
        v += 0.01 * std::pow(10, b.db / 20) * gauss(random);
    }
    x[i] = static_cast<float>(v);
  }
  return x;
}

struct Blanked {
  std::vector<float> out;
  std::vector<SampleRun> runs;
};

Blanked blank(const std::vector<float>& x) {
  NoiseBlanker blanker(kRate);
  Blanked b;
  // In blocks, as from a live input.
  for (std::size_t i = 0; i < x.size(); i += 1000)
    blanker.push({x.data() + i, std::min<std::size_t>(1000, x.size() - i)}, b.out,
                 b.runs);
  blanker.finish(b.out, b.runs);
  return b;
}

bool covered(const std::vector<SampleRun>& runs, const Burst& burst) {
  const auto first = static_cast<std::uint64_t>(burst.start_s * kRate);
  const auto end = static_cast<std::uint64_t>((burst.start_s + burst.length_s) * kRate);
  for (const SampleRun& r : runs) {
    if (r.first <= first + 8 && r.end + 8 >= end) return true;
  }
  return false;
}

// Samples blanked outside the bursts.
std::uint64_t blanked_beside(const std::vector<SampleRun>& runs,
                             const std::vector<Burst>& bursts) {
  std::uint64_t beside = 0;
  for (const SampleRun& r : runs) {
    for (std::uint64_t i = r.first; i < r.end; ++i) {
      const double t = static_cast<double>(i) / kRate;
      bool inside = false;
      for (const Burst& b : bursts)
        inside = inside || (t >= b.start_s - 0.003 && t < b.start_s + b.length_s + 0.003);
      beside += inside ? 0 : 1;
    }
  }
  return beside;
}

auto never = [](double) { return false; };

// Keyed at `wpm`: dots and gaps of a unit each, a dash every third element.
auto keying(double wpm) {
  return [wpm](double t) {
    const double unit = 1.2 / wpm;
    const auto u = static_cast<long>(t / unit) % 12;
    return u == 0 || u == 2 || u == 3 || u == 4 || u == 6 || u == 8;
  };
}

TEST(NoiseBlanker, SilencesBurstsOfEveryLengthAndLevelInNoiseAndOnMarks) {
  const std::vector<Burst> bursts = {{1.0, 0.001, 20}, {1.7, 0.005, 25}, {2.3, 0.020, 30},
                                     {3.1, 0.012, 20}, {4.0, 0.002, 30}, {4.9, 0.018, 22},
                                     {5.5, 0.008, 28}, {6.2, 0.015, 20}};
  for (double snr : {-5.0, 0.0, 8.0}) {
    const auto x = audio(7, snr, keying(20), bursts);
    const Blanked b = blank(x);
    for (const Burst& burst : bursts)
      EXPECT_TRUE(covered(b.runs, burst)) << snr << " dB, burst at " << burst.start_s;
    EXPECT_EQ(blanked_beside(b.runs, bursts), 0u) << snr << " dB";
    // All of it comes out, in order, silent only where it was blanked.
    ASSERT_EQ(b.out.size(), x.size());
    std::uint64_t silenced = 0;
    for (const SampleRun& r : b.runs) silenced += r.end - r.first;
    std::uint64_t zeros = 0, changed = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      zeros += b.out[i] == 0 ? 1 : 0;
      changed += b.out[i] != x[i] && b.out[i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(zeros, silenced);
  }
}

TEST(NoiseBlanker, FindsABurstAsAMarkBeginsAndJustAfter) {
  // Marks of 100 ms from 1 s on, once in 400 ms; bursts at a mark's first
  // block and 10 ms into one.
  const auto keyed = [](double t) { return t >= 1 && std::fmod(t - 1, 0.4) < 0.1; };
  const std::vector<Burst> bursts = {{1.0, 0.006, 30}, {1.41, 0.005, 25}};
  for (double snr : {8.0, 20.0}) {
    const Blanked b = blank(audio(3, snr, keyed, bursts));
    for (const Burst& burst : bursts)
      EXPECT_TRUE(covered(b.runs, burst)) << snr << " dB, burst at " << burst.start_s;
  }
}

TEST(NoiseBlanker, LeavesKeyingAloneHoweverStrongOrFast) {
  // A strong tone rises far above the noise at every mark, and at 60 WPM
  // its dots last as long as the longest bursts.
  for (double wpm : {20.0, 40.0, 60.0}) {
    for (double snr : {10.0, 20.0, 40.0}) {
      const Blanked b = blank(audio(4, snr, keying(wpm), {}));
      EXPECT_TRUE(b.runs.empty()) << wpm << " WPM, " << snr << " dB: " << b.runs.size();
    }
  }
}

TEST(NoiseBlanker, LeavesTwoStationsBeatingAlone) {
  // Their power flickers as they beat, faster than any burst lasts, and
  // each mark of one rises on the other's.
  for (const double offset : {50.0, 200.0, 400.0}) {
    for (const double level : {-6.0, 0.0}) {
      const Blanked b = blank(audio(4, 15, keying(20), {}, 3, {offset, level, 0.037}));
      EXPECT_TRUE(b.runs.empty())
          << offset << " Hz, " << level << " dB: " << b.runs.size();
    }
  }
}

TEST(NoiseBlanker, NoiseRisingForLongerThanBurstsDoIsNoBurst) {
  // Bursts one after another (30 ms together) are silenced as one; noise
  // that stays up longer is another signal or the band opening.
  const double longest = NoiseBlanker::longest_noise_seconds();
  for (const double seconds : {0.030, longest - 0.004}) {
    const std::vector<Burst> bursts = {{1.0, seconds, 25}};
    EXPECT_TRUE(covered(blank(audio(2, -5, never, bursts)).runs, bursts[0])) << seconds;
  }
  const Blanked b = blank(audio(2, -5, never, {{1.0, longest + 0.010, 25}}));
  EXPECT_TRUE(b.runs.empty());
}

}  // namespace
}  // namespace cw::listen
