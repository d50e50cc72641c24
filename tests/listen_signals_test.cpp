// The stages that find and follow the keyed signals in the passband: the
// mixer's loop through a pass's Doppler curve and a steady drift, and the
// channel that narrows the audio to one signal's band.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "listen/channel_mixer.hpp"
#include "listen/front_end.hpp"
#include "listen/keying_evidence.hpp"
#include "listen/listener.hpp"
#include "listen/tone_follower.hpp"
#include "listen/tone_search.hpp"
#include "listen_gen/recording_generator.hpp"

namespace cw::listen {
namespace {

// How often the listener tells the follower what the tracking found [s]:
// a block of 1024 samples at 16000 samples a second.
constexpr double kBlockSeconds = 0.064;

// The tone is kept this close to the middle [Hz]: the dead zone, and what
// the loop lets through beyond it.
constexpr double kWithinHz = kDeadZoneHz + 15;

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
  // the dead zone, and one within that zone moves nothing; a narrower
  // dead zone moves the mixer sooner.
  ToneFollower far(1000), near(1000), within(1000), narrow(1000, 0, 20);
  far.observe(300, true, kBlockSeconds);
  near.observe(-(kDeadZoneHz + 40), true, kBlockSeconds);
  within.observe(kDeadZoneHz - 0.1, true, kBlockSeconds);
  narrow.observe(kDeadZoneHz - 0.1, true, kBlockSeconds);
  EXPECT_EQ(far.rate(), -near.rate());
  EXPECT_GT(far.rate(), 0);
  EXPECT_EQ(within.rate(), 0);
  EXPECT_GT(narrow.rate(), 0);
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

// Audio at 8000 samples a second: tones keyed at random a unit (60 ms) at
// a time, about half the time, each at its frequency [Hz], amplitude, and
// drift [Hz a second], in white noise of power 1e-4 a sample; a steady
// carrier where `carrier_hz` is not 0.
struct KeyedTone {
  double hz;
  double amplitude;
  double hz_per_second = 0;
};
std::vector<float> keyed_audio(const std::vector<KeyedTone>& tones, double seconds,
                               double carrier_hz = 0) {
  constexpr int kRate = 8000;
  constexpr int kUnit = 480;
  constexpr double kEdgeSamples = 32;
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0, 0.01f);
  std::bernoulli_distribution down(0.5);
  std::vector<float> audio(static_cast<std::size_t>(seconds * kRate));
  for (float& a : audio) a = noise(random);
  for (const KeyedTone& t : tones) {
    double phase = 0;
    bool key = false;
    double level = 0;  // rising and falling over 4 ms, as a keyer's edges
    for (std::size_t i = 0; i < audio.size(); ++i) {
      if (i % kUnit == 0) key = down(random);
      level = std::clamp(level + (key ? 1.0 : -1.0) / kEdgeSamples, 0.0, 1.0);
      const double hz = t.hz + t.hz_per_second * static_cast<double>(i) / kRate;
      phase += 2 * std::numbers::pi * hz / kRate;
      audio[i] += static_cast<float>(level * t.amplitude * std::sin(phase));
    }
  }
  if (carrier_hz > 0)
    for (std::size_t i = 0; i < audio.size(); ++i)
      audio[i] += static_cast<float>(
          0.1 * std::sin(2 * std::numbers::pi * carrier_hz * i / kRate));
  return audio;
}

TEST(FindSignals, FindsEveryKeyedLineStrongestFirst) {
  constexpr int kRate = 8000;
  // A beacon at 700 Hz and a station 20 dB stronger 150 Hz above it; a
  // steady carrier at 1500 Hz as strong as the station, which is no signal.
  const auto audio = keyed_audio({{700, 0.01}, {850, 0.1}}, 20, 1500);
  const std::vector<Tone> found = find_signals(audio, kRate, 0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NEAR(found[0].hz, 850, 2);
  EXPECT_NEAR(found[1].hz, 700, 2);
  EXPECT_GT(found[0].prominence_db, found[1].prominence_db + 15);
  // A tone given comes first, the others after it.
  const std::vector<Tone> told = find_signals(audio, kRate, 700);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].hz, 700);
  EXPECT_NEAR(told[1].hz, 850, 2);
  // Noise alone holds no signal.
  EXPECT_TRUE(find_signals(keyed_audio({}, 20), kRate, 0).empty());
  // A line 30 dB and more below the strongest is its sidebands, or noise:
  // not followed.
  EXPECT_EQ(find_signals(keyed_audio({{700, 0.003}, {1200, 0.2}}, 20), kRate, 0).size(),
            1u);
  // Never more than kMostSignals.
  EXPECT_EQ(find_signals(
                keyed_audio({{500, 0.05}, {800, 0.05}, {1100, 0.05}, {1400, 0.05}}, 20),
                kRate, 0)
                .size(),
            kMostSignals);
}

TEST(FindSignals, ATonesFastDriftIsSeenAndASlowOneIsNot) {
  constexpr int kRate = 8000;
  for (const double rate : {-10.0, 6.0, 20.0}) {
    const Tone tone =
        find_signals(keyed_audio({{1500, 0.05, rate}}, 20), kRate, 0).front();
    EXPECT_NEAR(tone.hz_per_second, rate, 2) << rate;
    // Where it was at the first sample.
    // Where it was at the first sample, to within its spread over a
    // second or two.
    EXPECT_NEAR(tone.hz, 1500, 5 + 2 * std::abs(rate)) << rate;
  }
  // Below kLeastDriftRate the tracking follows it alone.
  EXPECT_EQ(
      find_signals(keyed_audio({{1500, 0.05, 2}}, 20), kRate, 0).front().hz_per_second,
      0);
}

TEST(FindSignals, ANewSignalIsOneOutsideTheBandsFollowed) {
  constexpr int kRate = 8000;
  // A station followed from 1000 Hz to 1120 Hz as it drifts (its keyed
  // line spread over that band), and a beacon begun at 700 Hz.
  const auto audio = keyed_audio({{1000, 0.1, 6}, {700, 0.01}}, 20);
  const std::vector<Band> followed = {{.low_hz = 1000, .high_hz = 1120}};
  const std::vector<Tone> found = find_new_signals(audio, kRate, followed, 2);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].hz, 700, 2);
  // No room left: none; noise alone: none.
  EXPECT_TRUE(find_new_signals(audio, kRate, followed, 0).empty());
  EXPECT_TRUE(find_new_signals(keyed_audio({}, 20), kRate, {}, 2).empty());
}

// What the listener writes of a recording: its sure frames and words, and
// how many "#" lines.
struct Written {
  std::vector<std::string> frames;
  std::vector<std::string> words;
  int unsure = 0;
};
// `block`: samples pushed at a time, as a file is read (0: all at once).
Written listen(const Recording& recording, const ListenOptions& options = {},
               std::size_t block = 0) {
  Written written;
  Listener listener(recording.sample_rate, options, [&](const std::string& line) {
    if (line.starts_with("#"))
      ++written.unsure;
    else if (line.size() == 57)
      written.frames.push_back(line.substr(11));
    else
      written.words.push_back(line.substr(11));
  });
  const std::span<const float> samples(recording.samples);
  const std::size_t step = block > 0 ? block : samples.size();
  for (std::size_t at = 0; at < samples.size(); at += step)
    listener.push(samples.subspan(at, std::min(step, samples.size() - at)));
  listener.finish();
  return written;
}

RecordingSpec beacon_spec(double snr_db, std::uint64_t seed) {
  RecordingSpec s;
  s.snr_db = snr_db;
  s.tone_hz = 700;
  s.transmissions = 3;
  s.seed = seed;
  return s;
}

std::vector<std::string> beacon_frames(const Recording& recording) {
  std::vector<std::string> frames;
  for (const Sent& s : recording.sent)
    if (s.frame && s.beacon) frames.push_back(s.text);
  return frames;
}

TEST(Listener, CopiesTheBeaconBesideAStrongerStationWithOrWithoutItsTone) {
  // A station keying plain text 20 dB stronger, 400 or 150 Hz away, above
  // the beacon or below: the beacon is the signal that sends frames, and
  // nothing of the station is written as sure.
  for (const double offset : {400.0, -150.0}) {
    RecordingSpec s = beacon_spec(10, 41);
    s.station = ExtraTone{.offset_hz = offset, .level_db = 20};
    const Recording recording = generate_recording(s);
    for (const double told : {0.0, 700.0}) {
      const Written written = listen(recording, {.tone_hz = told});
      const std::vector<std::string> sent = beacon_frames(recording);
      int copied = 0;
      for (const std::string& f : written.frames) {
        EXPECT_NE(std::find(sent.begin(), sent.end(), f), sent.end()) << f;
        copied += std::find(sent.begin(), sent.end(), f) != sent.end();
      }
      // 150 Hz away the station's key clicks reach into the beacon's band,
      // and fewer frames are sure.
      EXPECT_GE(copied, offset > 0 ? 2 : 1) << offset << " Hz, told " << told;
      for (const std::string& w : written.words) EXPECT_TRUE(w.starts_with("DE ")) << w;
    }
  }
}

TEST(Listener, AStationsWordsReadAsAFramesLengthDoNotMakeItTheBeacon) {
  // The station's plain text, 20 dB stronger and first, read over the
  // hexadecimal alphabet gives runs of 46 characters cut out of longer
  // keying, three in its first 100 s: no frames, so that the beacon's sure
  // lines are the ones written.
  RecordingSpec s = beacon_spec(0, 38554000);
  s.tone_hz = 500;
  s.transmissions = 5;
  s.station = ExtraTone{.offset_hz = 400, .level_db = 20};
  const Recording recording = generate_recording(s);
  // Pushed as read from a file, so that the station is judged after 100 s
  // of it, not at once.
  const Written written = listen(recording, {}, 4096);
  const std::vector<std::string> sent = beacon_frames(recording);
  int copied = 0;
  for (const std::string& f : written.frames)
    copied += std::find(sent.begin(), sent.end(), f) != sent.end();
  EXPECT_GE(copied, 4);
  EXPECT_EQ(written.frames.size(), static_cast<std::size_t>(copied));
}

TEST(Listener, AStationThatSendsNoFrameIsNeverWrittenAsSure) {
  // The station alone (the beacon 60 dB below the noise): its words are
  // read, and none is sure.
  RecordingSpec s = beacon_spec(-60, 43);
  s.station = ExtraTone{.offset_hz = 300, .level_db = 70};
  const Written written = listen(generate_recording(s));
  EXPECT_TRUE(written.frames.empty());
  EXPECT_TRUE(written.words.empty());
}

TEST(Listener, FindsABeaconThatBeginsLate) {
  // A minute of a station alone, or of noise alone, before the beacon's
  // first transmission (a satellite rising while a neighbour keys): the
  // beacon is found when it begins, and its frames are all copied.
  for (const bool station_first : {true, false}) {
    RecordingSpec s = beacon_spec(10, 53);
    s.lead_s = 61.5;
    if (station_first) s.station = ExtraTone{.offset_hz = 400, .level_db = 20};
    const Recording recording = generate_recording(s);
    const Written written = listen(recording);
    EXPECT_EQ(written.frames, beacon_frames(recording)) << station_first;
    for (const std::string& w : written.words) EXPECT_TRUE(w.starts_with("DE ")) << w;
  }
}

TEST(Listener, FollowsAPassAndAFastDrift) {
  // The Doppler curve of a pass, 800 Hz over the recording at 20 Hz a
  // second at its steepest, and a steady drift of 10 Hz a second.
  for (const bool pass : {true, false}) {
    RecordingSpec s = beacon_spec(0, 47);
    s.transmissions = 5;
    if (pass) {
      s.tone_hz = 1200;
      s.doppler = Doppler{.sweep_hz = 800, .steepest_hz_per_s = 20};
    } else {
      s.drift_hz_per_s = 10;
    }
    const Recording recording = generate_recording(s);
    EXPECT_EQ(listen(recording).frames, beacon_frames(recording)) << pass;
  }
}

// Two keyed tones in a little noise, at 8000 samples a second: a station at
// 1000 Hz keyed on and off every 50 to 120 ms with 4 ms edges, and a weaker
// signal `apart_hz` above it, `below_db` down, keyed a second on, a second
// off; and the front end's flags of each signal's baseband, with the times
// the station's edges were keyed at [s].
struct Neighbours {
  std::vector<std::vector<std::uint8_t>> flags;  // by signal, the station first
  std::vector<double> origins;                   // of each signal's baseband [s]
  std::vector<double> hz;
  std::vector<double> edges;
};
Neighbours neighbours(double apart_hz, double below_db) {
  constexpr int kRate = 8000;
  constexpr double kSeconds = 24;
  constexpr double kEdgeSeconds = 0.004;
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 1e-4f);
  std::uniform_real_distribution<double> length(0.05, 0.12);
  std::vector<float> audio(static_cast<std::size_t>(kSeconds * kRate));
  for (float& a : audio) a = noise(random);
  Neighbours out;
  for (double t = 0.5; t < kSeconds - 0.5; t += length(random)) out.edges.push_back(t);
  const double weak = 0.5 * std::pow(10, -below_db / 20);
  std::size_t next = 0;
  bool down = false;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    while (next < out.edges.size() && out.edges[next] <= t) {
      down = !down;
      ++next;
    }
    // Half way through its rise or fall at the edge.
    double into = next > 0 ? (t - out.edges[next - 1]) / kEdgeSeconds + 0.5 : 1;
    if (next < out.edges.size())
      into = std::min(into, (out.edges[next] - t) / kEdgeSeconds + 0.5);
    const double edge = std::clamp(into, 0.0, 1.0);
    const double level = down ? edge : 1 - edge;
    const double shaped = 0.5 - 0.5 * std::cos(std::numbers::pi * level);
    audio[i] +=
        static_cast<float>(0.5 * shaped * std::sin(2 * std::numbers::pi * 1000 * t));
    if (static_cast<int>(t) % 2 == 1)
      audio[i] += static_cast<float>(
          weak * std::sin(2 * std::numbers::pi * (1000 + apart_hz) * t));
  }
  FrontEnd front(kRate, 0);
  const auto sink = [&](std::size_t signal, std::span<const std::complex<float>>,
                        std::span<const std::uint8_t> flags) {
    if (out.flags.size() <= signal) out.flags.resize(signal + 1);
    out.flags[signal].insert(out.flags[signal].end(), flags.begin(), flags.end());
  };
  for (std::size_t at = 0; at < audio.size(); at += 1000)
    front.push(std::span<const float>(audio).subspan(
                   at, std::min<std::size_t>(1000, audio.size() - at)),
               sink);
  front.finish(sink);
  for (std::size_t s = 0; s < front.signals(); ++s) {
    out.origins.push_back(front.baseband_origin_seconds(s));
    out.hz.push_back(front.tone_hz(s));
  }
  return out;
}

// The time of the nearest of `edges` to `t` from it [s].
double to_nearest(const std::vector<double>& edges, double t) {
  double nearest = 1e9;
  for (double e : edges) nearest = std::min(nearest, std::abs(e - t));
  return nearest;
}

TEST(FrontEnd, MarksAWeakerNeighboursSamplesAtAStationsKeyEdges) {
  // 150 Hz above, 20 dB down: the samples nearest each of the station's
  // edges (a baseband sample and a half either side, with the edge found a
  // few milliseconds off), and almost none elsewhere once the station's
  // level is known; the station's own, none.
  const Neighbours n = neighbours(150, 20);
  ASSERT_EQ(n.flags.size(), 2u);
  ASSERT_NEAR(n.hz[0], 1000, 5);
  ASSERT_NEAR(n.hz[1], 1150, 5);
  for (std::uint8_t f : n.flags[0]) EXPECT_EQ(f & kClickedSample, 0);
  int clicked = 0;
  int astray = 0;
  std::vector<double> marked;
  for (std::size_t j = 0; j < n.flags[1].size(); ++j) {
    if ((n.flags[1][j] & kClickedSample) == 0) continue;
    ++clicked;
    const double t = n.origins[1] + static_cast<double>(j) / kBasebandRate;
    marked.push_back(t);
    // Before the station's first mark its level is not known: its
    // channel's ringing ahead of that mark passes for keying.
    if (t > n.edges[1] && to_nearest(n.edges, t) > 0.008) ++astray;
  }
  // Every edge once the levels are known, 2 to 4 samples each (a sample's
  // worth wider mark on each side gives 5).
  int found = 0;
  for (double e : n.edges) found += e > 1 && to_nearest(marked, e) < 0.008 ? 1 : 0;
  const auto later = std::ranges::count_if(n.edges, [](double e) { return e > 1; });
  EXPECT_GE(found, later - 2);
  EXPECT_GE(clicked, 2 * static_cast<int>(n.edges.size()) - 20);
  // Where the weaker one's own key goes down on the station's edge, the
  // edge found may be split in two.
  EXPECT_LE(astray, clicked / 50);
  EXPECT_LE(clicked, 4 * static_cast<int>(n.edges.size()));
}

TEST(FrontEnd, ClicksReachOnlyFromOutsideTheBandWithinReachAndStronger) {
  // A channel 40 Hz either side: a station 41 to 300 Hz away and twice the
  // amplitude or more; inside the band (a drifting tone passing it) its
  // own tone is there, not its clicks alone.
  struct Case {
    double apart_hz;
    float station_level;
    bool reach;
  };
  for (const Case c : {Case{150, 2, true}, Case{150, 1.9f, false}, Case{41, 10, true},
                       Case{40, 10, false}, Case{300, 10, true}, Case{301, 10, false}})
    EXPECT_EQ(clicks_reach(c.apart_hz, 40, c.station_level, 1), c.reach)
        << c.apart_hz << " Hz, " << c.station_level;
}

TEST(FrontEnd, MarksOnlyANeighbourNearAndWeakEnough) {
  // Within 300 Hz and 6 dB below, or further: 280 Hz and 8 dB down marked,
  // 320 Hz or 4 dB down not.
  struct Case {
    double apart_hz;
    double below_db;
    bool marked;
  };
  for (const Case c : {Case{280, 20, true}, Case{320, 20, false}, Case{150, 8, true},
                       Case{150, 4, false}}) {
    const Neighbours n = neighbours(c.apart_hz, c.below_db);
    ASSERT_EQ(n.flags.size(), 2u) << c.apart_hz << " Hz, " << c.below_db << " dB";
    const auto clicked = std::ranges::count_if(
        n.flags[1], [](std::uint8_t f) { return (f & kClickedSample) != 0; });
    EXPECT_EQ(clicked > static_cast<long>(n.edges.size()), c.marked)
        << c.apart_hz << " Hz, " << c.below_db << " dB: " << clicked;
  }
}

}  // namespace
}  // namespace cw::listen
