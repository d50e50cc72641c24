// The stages that find and follow the keyed signals in the passband: the
// mixer's loop through a pass's Doppler curve and a steady drift, and the
// channel that narrows the audio to one signal's band.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "listen/channel_mixer.hpp"
#include "listen/tone_follower.hpp"

namespace cw::listen {
namespace {

// How often the listener tells the follower what the tracking found [s]:
// a block of 1024 samples at 16000 samples a second.
constexpr double kBlockSeconds = 0.064;

// The tone is kept this close to the middle [Hz]: inside the narrowest
// channel's band, where the tracking finds it, with room.
constexpr double kWithinHz = 0.7 * kNarrowestHalfBandHz;

struct Motion {
  std::string name;
  std::function<double(double)> hz;  // the tone at a time [s]
  double settle_s;                   // from when the loop has caught up
  double within_hz;                  // and stays this close
};

// The tone followed over `seconds`, heard in every block (or not, where
// `heard` says so); the largest offset after `settle_s`.
double largest_offset(
    const Motion& m, double seconds,
    const std::function<bool(double)>& heard = [](double) { return true; }) {
  ToneFollower follower(m.hz(0));
  double largest = 0;
  for (double t = 0; t < seconds; t += kBlockSeconds) {
    const double offset = m.hz(t) - follower.hz();
    if (t >= m.settle_s) largest = std::max(largest, std::abs(offset));
    follower.observe(offset, heard(t), kBlockSeconds);
    follower.advance(kBlockSeconds);
  }
  return largest;
}

TEST(ToneFollower, KeepsTheToneNearTheMiddleThroughDopplerAndDrift) {
  // A pass's range-rate curve: 1 kHz either way, its steepest rate at the
  // middle (tanh, 20 Hz a second there); steady drifts up to 20 Hz a
  // second, either way; a tone that stands still, and one that wanders
  // within the dead zone, which the mixer leaves to the tracking.
  auto s_curve = [](double span_hz, double steepest, double middle_s) {
    const double tau = span_hz / 2 / steepest;
    return [=](double t) { return 1500 + span_hz / 2 * std::tanh((t - middle_s) / tau); };
  };
  const std::vector<Motion> motions = {
      {"still", [](double) { return 700.0; }, 0, 0.01},
      {"wandering 20 Hz", [](double t) { return 700 + 20 * std::sin(t / 3); }, 0, 20.01},
      {"drift 6 Hz/s", [](double t) { return 500 + 6 * t; }, 0, kWithinHz},
      {"drift -10 Hz/s", [](double t) { return 2500 - 10 * t; }, 0, kWithinHz},
      // From a standstill the loop takes a while to learn the fastest drift.
      {"drift 20 Hz/s", [](double t) { return 500 + 20 * t; }, 20, kWithinHz},
      {"Doppler 800 Hz, 6 Hz/s", s_curve(800, 6, 240), 0, kWithinHz},
      {"Doppler 2 kHz, 20 Hz/s", s_curve(2000, 20, 240), 0, kWithinHz},
      {"Doppler 2 kHz, 20 Hz/s, falling", s_curve(-2000, 20, 240), 0, kWithinHz},
  };
  for (const Motion& m : motions) {
    EXPECT_LT(largest_offset(m, 480), m.within_hz) << m.name;
  }
}

TEST(ToneFollower, KeepsMovingWhereTheToneIsNotHeard) {
  // 6 Hz a second; heard 3 s in every 40 s, as the beacon's pauses are
  // long (a fade, a dropout): the mixer carries on at the rate learnt, and
  // the tone is near it when it comes back.
  const Motion drift{"drift", [](double t) { return 600 + 6 * t; }, 60, kWithinHz};
  EXPECT_LT(largest_offset(drift, 300, [](double t) { return std::fmod(t, 10) < 3; }),
            drift.within_hz);
  ToneFollower follower(600);
  for (int i = 0; i < 500; ++i) {
    follower.observe(6 * (i * kBlockSeconds) + 600 - follower.hz(), true, kBlockSeconds);
    follower.advance(kBlockSeconds);
  }
  EXPECT_NEAR(follower.learnt_rate(), 6, 0.5);
  // Unheard: the correction stops, the rate learnt stays for a while, and
  // is forgotten after a minute.
  follower.observe(0, false, 30);
  EXPECT_EQ(follower.rate(), follower.learnt_rate());
  EXPECT_NEAR(follower.rate(), 6, 0.5);
  EXPECT_EQ(follower.unheard_seconds(), 30);
  follower.observe(0, false, 31);
  EXPECT_EQ(follower.rate(), 0);
}

TEST(ToneFollower, AFarOffsetMovesTheMixerNoFasterThanANearOne) {
  // The tracking on another line 300 Hz away once: taken as 40 Hz beyond
  // the dead zone of 25 Hz, and one within that zone moves nothing.
  ToneFollower far(1000), near(1000), within(1000);
  far.observe(300, true, kBlockSeconds);
  near.observe(-65, true, kBlockSeconds);
  within.observe(24.9, true, kBlockSeconds);
  EXPECT_EQ(far.rate(), -near.rate());
  EXPECT_GT(far.rate(), 0);
  EXPECT_EQ(within.rate(), 0);
  // However long it goes on, the mixer moves no faster than 30 Hz a second
  // learnt, and the correction.
  for (int i = 0; i < 10000; ++i) far.observe(300, true, kBlockSeconds);
  EXPECT_EQ(far.learnt_rate(), 30);
}

// The power of the baseband's second half (past the filter's start) that
// a tone `offset_hz` from the mixer leaves, against its own power.
double channel_gain(double offset_hz, double half_band_hz) {
  constexpr int kRate = 8000;
  ChannelMixer mixer(kRate, 1000, half_band_hz);
  std::vector<float> audio(2 * kRate);
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] = static_cast<float>(
        std::cos(2 * std::numbers::pi * (1000 + offset_hz) * i / kRate));
  std::vector<std::complex<float>> baseband;
  mixer.mix(audio, baseband);
  double power = 0;
  for (std::size_t i = baseband.size() / 2; i < baseband.size(); ++i)
    power += std::norm(baseband[i]);
  // A real cosine of amplitude 1 is two lines of amplitude 1/2.
  return power / (baseband.size() - baseband.size() / 2) / 0.25;
}

TEST(ChannelMixer, KeepsItsBandAndTakesOutAStationBesideIt) {
  // A station 150 Hz away leaves the band of the narrowest channel.
  EXPECT_EQ(half_band_beside(150), kNarrowestHalfBandHz);
  EXPECT_EQ(half_band_beside(200), 200 - kNeighbourReachHz);
  EXPECT_EQ(half_band_beside(1000), kWidestHalfBandHz);
  for (const double band : {kNarrowestHalfBandHz, 110.0, kWidestHalfBandHz}) {
    EXPECT_NEAR(channel_gain(0, band), 1, 0.02) << band;
    // Within 1 dB over the band.
    EXPECT_NEAR(channel_gain(-0.9 * band, band), 1, 0.2) << band;
    EXPECT_NEAR(channel_gain(0.9 * band, band), 1, 0.2) << band;
  }
  // A station 150 Hz away, 20 dB above the tone or below: 60 dB down in
  // the narrowest channel; beyond the baseband in any.
  for (const double hz : {-150.0, 150.0, 400.0, -1000.0})
    EXPECT_LT(channel_gain(hz, kNarrowestHalfBandHz), 1e-6) << hz;
  for (const double hz : {-400.0, 1000.0})
    EXPECT_LT(channel_gain(hz, kWidestHalfBandHz), 1e-5) << hz;
}

TEST(ChannelMixer, SaysHowLongItsBasebandLags) {
  // A click at 1 s comes out of the baseband delay() samples after 1 s.
  constexpr int kRate = 16000;
  ChannelMixer mixer(kRate, 800);
  std::vector<float> audio(2 * kRate, 0.0f);
  for (int i = 0; i < 40; ++i)
    audio[kRate + i] =
        static_cast<float>(std::cos(2 * std::numbers::pi * 800 * i / kRate));
  std::vector<std::complex<float>> baseband;
  mixer.mix(audio, baseband);
  std::size_t peak = 0;
  for (std::size_t i = 0; i < baseband.size(); ++i)
    if (std::abs(baseband[i]) > std::abs(baseband[peak])) peak = i;
  EXPECT_NEAR(static_cast<double>(peak), kBasebandRate + mixer.delay(), 1.5);
}

}  // namespace
}  // namespace cw::listen
