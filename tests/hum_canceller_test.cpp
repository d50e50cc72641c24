// The hum canceller on made-up audio: a mains buzz of equal harmonics over
// noise, with a keyed tone beside one of them, and audio with no hum.

#include "listen/hum_canceller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "listen_gen/recording_generator.hpp"

namespace cw::listen {
namespace {

constexpr int kRate = 8000;

// The amplitude at `hz` over samples [first, end) of `x`.
double amplitude_at(const std::vector<float>& x, double hz, std::size_t first,
                    std::size_t end) {
  std::complex<double> sum = 0;
  for (std::size_t i = first; i < end; ++i)
    sum += static_cast<double>(x[i]) *
           std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(i) / kRate);
  return 2 * std::abs(sum) / static_cast<double>(end - first);
}

struct Audio {
  std::vector<float> samples;
  std::vector<bool> keyed;
};

// Noise, a tone at 700 Hz keyed a unit of 60 ms on and `off_units` off
// (`tone`), and harmonics of `hum_hz` up to 2500 Hz as strong as the tone
// (`hum`).
Audio audio(double seconds, double hum_hz, bool tone, double carrier_hz = 0,
            int off_units = 1) {
  std::mt19937 random(4);
  std::normal_distribution<double> gauss(0, 0.01);
  std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
  std::vector<double> phases;
  for (int k = 1; hum_hz > 0 && k * hum_hz < 2500; ++k) phases.push_back(phase(random));
  Audio a;
  for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * kRate); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const bool down = tone && static_cast<long>(t / 0.06) % (1 + off_units) == 0;
    double v = gauss(random);
    if (down) v += 0.03 * std::sin(2 * std::numbers::pi * 700 * t);
    if (carrier_hz > 0) v += 0.03 * std::sin(2 * std::numbers::pi * carrier_hz * t);
    for (std::size_t k = 0; k < phases.size(); ++k)
      v += 0.03 * std::sin(2 * std::numbers::pi * hum_hz * (k + 1) * t + phases[k]);
    a.samples.push_back(static_cast<float>(v));
    a.keyed.push_back(down);
  }
  return a;
}

std::vector<float> cancel(HumCanceller& canceller, const std::vector<float>& x) {
  std::vector<float> out;
  for (std::size_t i = 0; i < x.size(); i += 1000)
    canceller.push({x.data() + i, std::min<std::size_t>(1000, x.size() - i)}, out);
  canceller.finish(out);
  return out;
}

TEST(HumCanceller, TakesOutABuzzAndLeavesAToneBesideAHarmonic) {
  // 50 and 60 Hz mains, a little off, one harmonic 3 Hz from the tone.
  for (const double hum_hz : {703.0 / 14, 697.0 / 12}) {
    const Audio a = audio(16, hum_hz, true);
    HumCanceller canceller(kRate);
    const std::vector<float> out = cancel(canceller, a.samples);
    ASSERT_EQ(out.size(), a.samples.size());
    EXPECT_NEAR(canceller.hum_hz(), hum_hz, 0.002);
    // Harmonics away from the tone, over the last seconds: 20 dB down.
    const std::size_t from = 12 * kRate, to = 16 * kRate;
    for (const int k : {5, 9, 30, 40}) {
      EXPECT_LT(amplitude_at(out, k * hum_hz, from, to),
                0.1 * amplitude_at(a.samples, k * hum_hz, from, to))
          << hum_hz << " Hz, harmonic " << k;
    }
    // The tone keeps its level where it is keyed.
    double in = 0, kept = 0;
    for (std::size_t i = from; i < to; ++i) {
      if (!a.keyed[i]) continue;
      const double turn = 2 * std::numbers::pi * 700 * static_cast<double>(i) / kRate;
      in += a.samples[i] * std::sin(turn);
      kept += out[i] * std::sin(turn);
    }
    EXPECT_NEAR(kept / in, 1, 0.15) << hum_hz << " Hz";
  }
}

TEST(HumCanceller, LeavesAToneOnAHarmonicAndTakesOutTheHumBetweenItsMarks) {
  // The harmonic on the tone is learnt while the key is up (longer than
  // down, as in Morse): the hum there goes, the marks keep their level.
  // 575/12 Hz: a buzz 4 % below the mains' 50 Hz.
  for (const double hum_hz : {50.0, 700.5 / 14, 575.0 / 12}) {
    const Audio a = audio(16, hum_hz, true, 0, 2);
    HumCanceller canceller(kRate);
    const std::vector<float> out = cancel(canceller, a.samples);
    ASSERT_NEAR(canceller.hum_hz(), hum_hz, 0.002);
    double in = 0, kept = 0;
    for (std::size_t i = 8 * kRate; i < 16 * kRate; ++i) {
      if (!a.keyed[i]) continue;
      const double turn = 2 * std::numbers::pi * 700 * static_cast<double>(i) / kRate;
      in += 0.03 * std::sin(turn) * std::sin(turn);  // the tone alone
      kept += out[i] * std::sin(turn);
    }
    EXPECT_NEAR(kept / in, 1, 0.15) << hum_hz << " Hz";
    // Between the marks (120 ms each) what is left at the tone is a tenth
    // of the hum there at most.
    double left = 0, gaps = 0;
    for (std::size_t unit = (8 * kRate / 480 + 2) / 3 * 3; unit + 3 <= 16 * kRate / 480;
         unit += 3) {
      left += amplitude_at(out, 700, (unit + 1) * 480, (unit + 3) * 480);
      ++gaps;
    }
    EXPECT_LT(left / gaps, 0.1 * 0.03) << hum_hz << " Hz";
  }
}

TEST(HumCanceller, LeavesAudioWithoutAHumAsItWas) {
  // A keyed tone and a steady carrier are one line each, not a comb.
  for (const double carrier_hz : {0.0, 750.0}) {
    const Audio a = audio(12, 0, true, carrier_hz);
    HumCanceller canceller(kRate);
    EXPECT_EQ(cancel(canceller, a.samples), a.samples) << carrier_hz;
    EXPECT_EQ(canceller.hum_hz(), 0);
  }
  // A beacon far above the noise: its keying's sidebands stand far above the
  // spectrum's median for hundreds of hertz, but are no lines.
  for (const double snr : {30.0, 60.0}) {
    RecordingSpec spec;
    spec.snr_db = snr;
    spec.seed = 12;
    spec.transmissions = 1;
    const Recording beacon = generate_recording(spec);
    HumCanceller canceller(kRate);
    EXPECT_EQ(cancel(canceller, beacon.samples), beacon.samples) << snr << " dB";
  }
  // Shorter than the seconds the hum is looked for in: all of it comes out.
  const Audio short_one = audio(3, 50, false);
  HumCanceller canceller(kRate);
  EXPECT_EQ(cancel(canceller, short_one.samples).size(), short_one.samples.size());
}

}  // namespace
}  // namespace cw::listen
