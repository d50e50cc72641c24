// The test recordings' impairments, where a fault would make the
// listener's tests and benchmarks wrong: what the recording holds against
// what its truth says; and cw_listen_gen refusing what it cannot make.

#include "listen_gen/recording_generator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "listen/morse_code.hpp"
#include "peak_memory.hpp"
#include "scratch_dir.hpp"

namespace cw::listen {
namespace {

// A recording all but free of noise, with the keying exact.
RecordingSpec clean(int transmissions = 1) {
  RecordingSpec s;
  s.snr_db = 60;
  s.transmissions = transmissions;
  s.seed = 77;
  return s;
}

// How closely two stretches of samples agree in shape: 1 when they are the
// same, near 0 when unrelated.
double correlation(const std::vector<float>& x, std::size_t a, std::size_t b,
                   std::size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += double{x[a + i]} * x[b + i];
    aa += double{x[a + i]} * x[a + i];
    bb += double{x[b + i]} * x[b + i];
  }
  return ab / std::sqrt(aa * bb);
}

TEST(RecordingGenerator, ARestartingToneBeginsEveryElementInTheSamePhase) {
  // "DE" from 1.5 s at 20 WPM (60 ms a unit, 480 samples): D's dash, then
  // its first dot 4 units later. 611.3 Hz is off the grid of whole cycles
  // per unit, so a tone that runs on meets the dot in another phase.
  RecordingSpec spec = clean();
  spec.tone_hz = 611.3;
  // The dot's fall begins 4 ms (32 samples) before its end: compared up to
  // there.
  const std::size_t dash = 12000, dot = dash + 4 * 480, unit = 480 - 32;
  spec.phase = Phase::kRestarts;
  EXPECT_GT(correlation(generate_recording(spec).samples, dash, dot, unit), 0.999);
  spec.phase = Phase::kContinuous;
  EXPECT_LT(correlation(generate_recording(spec).samples, dash, dot, unit), 0.9);
  spec.phase = Phase::kWanders;
  spec.phase_step_rad = 3.0;
  EXPECT_LT(correlation(generate_recording(spec).samples, dash, dot, unit), 0.9);
}

TEST(RecordingGenerator, FarnsworthLengthensTheGapsAndKeepsTheCharacters) {
  // Characters at 20 WPM (60 ms a unit), words at 10: PARIS's 19 units of
  // gaps take 6 s - 31 x 60 ms = 4.14 s, so a character gap is 3/19 of it
  // (0.6537 s) and a word gap 7/19 (1.5253 s). "DE" keys 7 units of D,
  // a character gap and E's unit, then the word gap.
  RecordingSpec spec = clean();
  spec.effective_wpm = 10;
  const Recording recording = generate_recording(spec);
  ASSERT_EQ(recording.sent[0].text, "DE");
  EXPECT_NEAR(recording.sent[1].start_s - recording.sent[0].start_s,
              0.42 + 0.6537 + 0.06 + 1.5253, 0.001);
}

// Units of keying from the start of `word` to the end of its `count` first
// characters, gaps between them included.
double units_of(std::string_view word, std::size_t count) {
  double units = 0;
  for (std::size_t c = 0; c < count; ++c) {
    if (c > 0) units += kCharacterGapUnits;
    const std::string_view pattern = morse_pattern(word[c]);
    for (std::size_t e = 0; e < pattern.size(); ++e)
      units += (e > 0 ? kElementGapUnits : 0) + (pattern[e] == '-' ? kDashUnits : 1);
  }
  return units;
}

TEST(RecordingGenerator, ACutRecordingEndsInsideTheLastFramesLastCharacter) {
  RecordingSpec spec = clean(2);
  const double unit_s = 1.2 / spec.wpm;
  const Recording whole = generate_recording(spec);
  const Sent& frame = whole.sent.back();
  ASSERT_TRUE(frame.frame);
  const double last_begins =
      frame.start_s + (units_of(frame.text, 45) + kCharacterGapUnits) * unit_s;
  const double last_ends = frame.start_s + units_of(frame.text, 46) * unit_s;

  spec.cut = Cut::kFileEnds;
  const Recording cut = generate_recording(spec);
  const double length_s = static_cast<double>(cut.samples.size()) / cut.sample_rate;
  EXPECT_GT(length_s, last_begins + unit_s / 2);
  EXPECT_LT(length_s, last_ends - unit_s / 2);
  EXPECT_FALSE(cut.sent.back().whole);
  EXPECT_TRUE(cut.sent.front().whole);

  // The tone stops there; the noise goes on for the pause after it.
  spec.cut = Cut::kToneStops;
  const Recording stopped = generate_recording(spec);
  EXPECT_EQ(stopped.samples.size(), whole.samples.size());
  EXPECT_FALSE(stopped.sent.back().whole);
  const auto rate = static_cast<double>(stopped.sample_rate);
  float loudest_after = 0;
  for (auto i = static_cast<std::size_t>(length_s * rate + 2);
       i < static_cast<std::size_t>(last_ends * rate); ++i)
    loudest_after = std::max(loudest_after, std::abs(stopped.samples[i]));
  EXPECT_LT(loudest_after, 0.01);
}

TEST(RecordingGenerator, FramesOfOtherModeCodesAreFramesInTheTruth) {
  RecordingSpec spec = clean(40);
  spec.other_mode_share = 0.2;
  const Recording recording = generate_recording(spec);
  int frames = 0, others = 0;
  for (const Sent& s : recording.sent) {
    if (!s.frame) continue;
    ++frames;
    EXPECT_EQ(s.text.size(), 46u);
    if (!s.text.starts_with("02")) ++others;
  }
  EXPECT_EQ(frames, 40);
  EXPECT_GE(others, 3);
  EXPECT_LE(others, 16);

  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(write_truth(recording, file));
  std::rewind(file);
  int other_lines = 0;
  for (char line[128]; std::fgets(line, sizeof line, file) != nullptr;) {
    const std::string text(line);
    const std::size_t tab = text.find("\tframe\t");
    if (tab != std::string::npos && text.compare(tab + 7, 2, "02") != 0) ++other_lines;
  }
  std::fclose(file);
  EXPECT_EQ(other_lines, others);
}

TEST(RecordingGenerator, DropoutsSilenceTheAudioWhereTheTruthSays) {
  RecordingSpec spec = clean(2);
  spec.dropouts = {{5.0, 0.2}};
  spec.random_dropouts = 20;
  const Recording recording = generate_recording(spec);
  ASSERT_EQ(recording.dropouts.size(), 21u);
  for (std::size_t d = 0; d < recording.dropouts.size(); ++d) {
    const Dropout& dropout = recording.dropouts[d];
    if (d > 0) {
      EXPECT_GE(dropout.start_s, recording.dropouts[d - 1].start_s);
    }
    if (dropout.start_s != 5.0) {
      EXPECT_GE(dropout.length_s, 0.06);
      EXPECT_LE(dropout.length_s, 0.5);
    }
    const auto from = static_cast<std::size_t>(dropout.start_s * 8000) + 1;
    const auto to = static_cast<std::size_t>((dropout.start_s + dropout.length_s) * 8000);
    for (std::size_t i = from; i < to; ++i) ASSERT_EQ(recording.samples[i], 0.0f) << i;
  }
  // Noise at 60 dB below the tone is never exactly 0 where no dropout is.
  EXPECT_NE(recording.samples[static_cast<std::size_t>(4.9 * 8000)], 0.0f);
}

TEST(RecordingGenerator, ImpairingAnotherRecordingAddsNoiseAtTheSnrOfItsKeyedTone) {
  // A clean recording of half the level, impaired at 0 dB, against one
  // made at 0 dB: the same noise against the same keyed tone.
  RecordingSpec spec = clean();
  spec.tone_hz = 611.3;
  std::vector<float> half = generate_recording(spec).samples;
  for (float& s : half) s *= 0.5f;
  spec.snr_db = 0;
  const Impaired impaired = impair_recording(half, 8000, spec, {});
  ASSERT_TRUE(impaired.recording) << impaired.problem;
  const Recording made = generate_recording(spec);
  auto power = [](const std::vector<float>& x, double from_s, double to_s) {
    double sum = 0;
    const auto a = static_cast<std::size_t>(from_s * 8000),
               b = static_cast<std::size_t>(to_s * 8000);
    for (std::size_t i = a; i < b; ++i) sum += double{x[i]} * x[i];
    return sum / static_cast<double>(b - a);
  };
  // Before the first transmission: noise alone; in D's dash: tone and noise.
  const double noise = power(made.samples, 0.1, 1.4);
  EXPECT_NEAR(power(impaired.recording->samples, 0.1, 1.4) / noise, 1.0, 0.05);
  EXPECT_NEAR(power(impaired.recording->samples, 1.51, 1.67) / noise,
              power(made.samples, 1.51, 1.67) / noise, 0.3);
  EXPECT_FALSE(
      impair_recording(std::vector<float>(8000, 0.0f), 8000, spec, {}).recording);
}

// The amplitude of the part of `x` at `hz` from `from_s` to `to_s` (its
// projection on a sine of that frequency).
double amplitude_at(const std::vector<float>& x, int rate, double from_s, double to_s,
                    double hz) {
  const auto a = static_cast<std::size_t>(from_s * rate),
             b = static_cast<std::size_t>(to_s * rate);
  std::complex<double> sum = 0;
  for (std::size_t i = a; i < b; ++i)
    sum += double{x[i]} * std::polar(1.0, -2 * std::numbers::pi * hz * i / rate);
  return 2 * std::abs(sum) / static_cast<double>(b - a);
}

double power_of(const std::vector<float>& x, int rate, double from_s, double to_s) {
  const auto a = static_cast<std::size_t>(from_s * rate),
             b = static_cast<std::size_t>(to_s * rate);
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += double{x[i]} * x[i];
  return sum / static_cast<double>(b - a);
}

// The marks of a recording all but free of noise, as (start, length) in
// seconds: where the envelope (the loudest sample within a millisecond)
// stands above half the loudest.
std::vector<std::pair<double, double>> marks_of(const Recording& r) {
  const int rate = r.sample_rate;
  const std::size_t window = static_cast<std::size_t>(rate) / 1000;
  float loudest = 0;
  for (float v : r.samples) loudest = std::max(loudest, std::abs(v));
  std::vector<std::pair<double, double>> marks;
  bool down = false;
  double start = 0;
  for (std::size_t i = 0; i + window <= r.samples.size(); ++i) {
    float envelope = 0;
    for (std::size_t k = i; k < i + window; ++k)
      envelope = std::max(envelope, std::abs(r.samples[k]));
    const bool now = envelope > loudest / 2;
    const double t = (i + window / 2.0) / rate;
    if (now && !down) start = t;
    if (!now && down) marks.emplace_back(start, t - start);
    down = now;
  }
  return marks;
}

TEST(RecordingGenerator, HeavyWeightLengthensTheMarksAndShortensTheGaps) {
  // "DE" at 20 WPM (60 ms a unit): D's dash 3.5 dots of 1.2 units (252 ms),
  // then a gap of 1 - 0.2 units (48 ms) before its first dot (72 ms).
  RecordingSpec spec = clean();
  spec.weight = kHeavyWeight;
  const auto marks = marks_of(generate_recording(spec));
  ASSERT_GE(marks.size(), 4u);
  EXPECT_NEAR(marks[0].first, 1.5, 0.004);
  EXPECT_NEAR(marks[0].second, 0.252, 0.004);
  EXPECT_NEAR(marks[1].first - (marks[0].first + marks[0].second), 0.048, 0.004);
  EXPECT_NEAR(marks[1].second, 0.072, 0.004);
  // E after D's last dot: a character gap of 3 - 0.2 units.
  EXPECT_NEAR(marks[3].first - (marks[2].first + marks[2].second), 0.168, 0.004);
}

// The standard deviation of the lengths of the marks near `units` long.
double spread_of_marks(const std::vector<std::pair<double, double>>& marks, double unit_s,
                       double units) {
  std::vector<double> lengths;
  for (const auto& [start, length] : marks) {
    if (std::abs(length / unit_s - units) < 1) lengths.push_back(length / unit_s);
  }
  const double mean = std::accumulate(lengths.begin(), lengths.end(), 0.0) /
                      static_cast<double>(lengths.size());
  double sum = 0;
  for (double l : lengths) sum += (l - mean) * (l - mean);
  return std::sqrt(sum / static_cast<double>(lengths.size()));
}

TEST(RecordingGenerator, JitterIsAShareOfAUnitForDotsAndDashesAlike) {
  RecordingSpec spec = clean(3);
  spec.jitter = 0.2;
  const auto marks = marks_of(generate_recording(spec));
  // A share of each element's length would spread the dashes three times
  // as wide as the dots.
  EXPECT_NEAR(spread_of_marks(marks, 0.06, 1), 0.2, 0.04);
  EXPECT_NEAR(spread_of_marks(marks, 0.06, 3), 0.2, 0.04);
}

TEST(RecordingGenerator, HandKeyingLetTheSpeedWanderSlowly) {
  RecordingSpec spec = clean(3);
  spec.hand = 0.2;
  const auto marks = marks_of(generate_recording(spec));
  std::vector<double> dots;
  for (const auto& [start, length] : marks) {
    if (length < 0.12) dots.push_back(length);
  }
  ASSERT_GT(dots.size(), 100u);
  // The dots are uneven, and a dot is like the one before it: the speed
  // wanders, it does not jump.
  const double mean =
      std::accumulate(dots.begin(), dots.end(), 0.0) / static_cast<double>(dots.size());
  double variance = 0, lagged = 0;
  for (std::size_t i = 0; i < dots.size(); ++i) {
    variance += (dots[i] - mean) * (dots[i] - mean);
    if (i > 0) lagged += (dots[i] - mean) * (dots[i - 1] - mean);
  }
  EXPECT_GT(std::sqrt(variance / static_cast<double>(dots.size())) / mean, 0.08);
  EXPECT_GT(lagged / variance, 0.4);
  spec.hand = 0;
  EXPECT_LT(spread_of_marks(marks_of(generate_recording(spec)), 0.06, 1), 0.02);
}

TEST(RecordingGenerator, BurstsOfStaticStandAboveTheNoiseWhereTheTruthSays) {
  RecordingSpec spec = clean(2);
  spec.snr_db = 10;
  spec.bursts = Bursts{.rate_per_s = 1, .level_db = 25};
  const Recording r = generate_recording(spec);
  const double length_s = static_cast<double>(r.samples.size()) / r.sample_rate;
  // About one a second (a Poisson count: within four standard deviations).
  EXPECT_NEAR(static_cast<double>(r.bursts.size()), length_s, 4 * std::sqrt(length_s));
  const double noise = power_of(r.samples, r.sample_rate, 0.1, 1.4);
  int inside_lead = 0;
  for (std::size_t b = 0; b < r.bursts.size(); ++b) {
    const Dropout& burst = r.bursts[b];
    if (b > 0) {
      EXPECT_GE(burst.start_s, r.bursts[b - 1].start_s);
    }
    EXPECT_GE(burst.length_s, kShortestBurstS);
    EXPECT_LE(burst.length_s, kLongestBurstS);
    if (burst.start_s + burst.length_s > 1.4) continue;
    ++inside_lead;
    // Its first millisecond: 20 to 30 dB above the noise, the white noise's
    // own spread and the first rise allowed for.
    const double db =
        10 * std::log10(power_of(r.samples, r.sample_rate, burst.start_s + 0.0003,
                                 burst.start_s + 0.0013) /
                        noise);
    EXPECT_GT(db, 16);
    EXPECT_LT(db, 34);
  }
  // The seed puts a burst in the lead, before the tone begins.
  EXPECT_GT(inside_lead, 0);
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(write_truth(r, file));
  std::rewind(file);
  int lines = 0;
  for (char line[128]; std::fgets(line, sizeof line, file) != nullptr;)
    lines += std::string(line).find("\tburst\t") != std::string::npos;
  std::fclose(file);
  EXPECT_EQ(lines, static_cast<int>(r.bursts.size()));
}

TEST(RecordingGenerator, AStationKeysPlainWordsBesideTheBeaconAndStronger) {
  RecordingSpec spec = clean(1);
  spec.tone_hz = 700;
  spec.station = ExtraTone{.offset_hz = 400, .level_db = 20};
  const Recording r = generate_recording(spec);
  int words = 0;
  const Sent* first = nullptr;
  for (const Sent& s : r.sent) {
    if (s.beacon) continue;
    ++words;
    if (first == nullptr) first = &s;
    EXPECT_FALSE(s.frame);
    EXPECT_NE(s.text, "DE");
    EXPECT_LE(s.text.size(), 6u);
  }
  ASSERT_GT(words, 10);
  // Its first element (at 25 WPM, at least a dot of 48 ms) against the
  // beacon's first dash: 20 dB is ten times the amplitude.
  const double station =
      amplitude_at(r.samples, 8000, first->start_s + 0.005, first->start_s + 0.04, 1100);
  const double beacon = amplitude_at(r.samples, 8000, 1.51, 1.67, 700);
  EXPECT_NEAR(station / beacon, 10, 1);
}

TEST(RecordingGenerator, ADopplerCurveSweepsThePassFastestInTheMiddle) {
  // A steady tone of another program, 200 s: the curve from 1100 Hz down
  // to 300 Hz, 6 Hz/s at its steepest, in the middle.
  const int rate = 8000;
  std::vector<float> tone(200 * rate);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 700 * i / rate));
  RecordingSpec spec = clean();
  spec.doppler = kDefaultDoppler;
  const Impaired impaired = impair_recording(tone, rate, spec, {});
  ASSERT_TRUE(impaired.recording) << impaired.problem;
  // The frequency at a time: where the amplitude over 0.2 s stands highest.
  auto frequency_at = [&](double t) {
    double best = 0, best_hz = 0;
    for (double hz = 200; hz < 1200; hz += 0.25) {
      const double a =
          amplitude_at(impaired.recording->samples, rate, t - 0.1, t + 0.1, hz);
      if (a > best) best = a, best_hz = hz;
    }
    return best_hz;
  };
  EXPECT_NEAR(frequency_at(0.1), 1100, 2);
  EXPECT_NEAR(frequency_at(100), 700, 1);
  EXPECT_NEAR(frequency_at(199.9), 300, 2);
  EXPECT_NEAR((frequency_at(95) - frequency_at(105)) / 10, 6, 0.1);
  EXPECT_NEAR((frequency_at(25) - frequency_at(35)) / 10, 2, 1.2);
  // Too short for that rate: 800 Hz in 100 s is 8 Hz/s on average.
  tone.resize(100 * rate);
  EXPECT_THAT(impair_recording(tone, rate, spec, {}).problem,
              testing::HasSubstr("needs a steepest rate above its mean, 8 Hz/s"));
}

TEST(RecordingGenerator, AShiftMovesAnotherProgramsToneWholeToWhereAsked) {
  // A steady tone at 700 Hz, moved by a slow wander that stands at +150 Hz
  // (and stays there within 0.02 Hz) around 100 s in.
  const int rate = 8000;
  std::vector<float> tone(120 * rate);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 700 * i / rate));
  RecordingSpec spec = clean();
  const Impaired still = impair_recording(tone, rate, spec, {});
  spec.drift_hz = 150;
  spec.drift_period_s = 400;
  const Impaired moved = impair_recording(tone, rate, spec, {});
  ASSERT_TRUE(still.recording && moved.recording) << moved.problem;
  const std::vector<float>& x = moved.recording->samples;
  const double level = amplitude_at(still.recording->samples, rate, 99, 101, 700);
  ASSERT_GT(level, 0.1);
  // All of it at 850 Hz, none left at 700 Hz nor mirrored to 550 Hz (a
  // transform of the wrong sign, or its two halves a sample apart).
  EXPECT_NEAR(amplitude_at(x, rate, 99, 101, 850) / level, 1, 2e-3);
  EXPECT_LT(amplitude_at(x, rate, 99, 101, 700) / level, 2e-3);
  EXPECT_LT(amplitude_at(x, rate, 99, 101, 550) / level, 2e-3);
  // Near the start, barely moved yet: at 0.6 s, 1.4 Hz up.
  const double early_hz = 700 + 150 * std::sin(2 * std::numbers::pi * 0.6 / 400);
  EXPECT_NEAR(amplitude_at(x, rate, 0.5, 0.7, early_hz) / level, 1, 0.01);
}

TEST(RecordingGenerator, AnImpairedRecordingIsTheSameWhateverTheBlocks) {
  // Every stage that carries state from block to block: the shift's
  // transformer and phase, the fade, the echo's line, the AGC, the bursts.
  const int rate = 8000;
  const Recording made = generate_recording(clean(2));
  RecordingSpec spec = clean();
  spec.snr_db = 10;
  spec.drift_hz = 5;
  spec.drift_hz_per_s = 0.5;
  spec.doppler = Doppler{.sweep_hz = 100, .steepest_hz_per_s = 20};
  spec.fade_depth = 0.5;
  spec.echo = kDefaultEcho;
  spec.agc = kDefaultAgc;
  spec.bursts = kDefaultBursts;
  spec.dropouts = {{2.0, 0.1}};
  const Measured measured = measure_recording(source_of(made.samples), rate, spec);
  ASSERT_EQ(measured.problem, "");
  ASSERT_EQ(measured.total, made.samples.size());
  auto read_in = [&](std::size_t block) {
    RecordingStream stream =
        impair_stream(source_of(made.samples), measured, rate, spec, {});
    std::vector<float> out(stream.size()), part(block);
    std::size_t at = 0;
    while (const std::size_t count = stream.read(part)) {
      std::copy_n(part.begin(), count, out.begin() + static_cast<std::ptrdiff_t>(at));
      at += count;
    }
    EXPECT_EQ(at, out.size());
    return out;
  };
  const std::vector<float> whole = read_in(made.samples.size());
  for (const std::size_t block : {std::size_t{1}, std::size_t{77}, std::size_t{8192}})
    EXPECT_EQ(read_in(block), whole) << "blocks of " << block;
  // And the same as impair_recording makes at once.
  EXPECT_EQ(impair_recording(made.samples, rate, spec, {}).recording->samples, whole);
}

TEST(RecordingGenerator, AnAgcPumpsTheNoiseUpBetweenMarks) {
  // The pause after a transmission: the noise just after its last mark,
  // with the gain still held down, against the noise a second later.
  RecordingSpec spec = clean(1);
  spec.snr_db = 10;
  auto pumping = [&](std::optional<Agc> agc) {
    spec.agc = agc;
    const Recording r = generate_recording(spec);
    const double end_s = static_cast<double>(r.samples.size()) / r.sample_rate - 3.0;
    return power_of(r.samples, 8000, end_s + 1.5, end_s + 2.5) /
           power_of(r.samples, 8000, end_s + 0.01, end_s + 0.04);
  };
  EXPECT_GT(pumping(kDefaultAgc), 4);
  EXPECT_NEAR(pumping(std::nullopt), 1, 0.5);
}

TEST(RecordingGenerator, AMainsBuzzHasEqualHarmonicsOneBesideTheTone) {
  RecordingSpec spec = clean(1);
  spec.tone_hz = 700;
  spec.buzz = Buzz{.offset_hz = -20, .level_db = 0};
  const Recording r = generate_recording(spec);
  // 680 Hz is the 14th harmonic of 48.571 Hz: it and its neighbours stand
  // in the lead at the level of the tone in D's dash.
  const double fundamental = 680.0 / 14;
  const double beacon = amplitude_at(r.samples, 8000, 1.51, 1.67, 700);
  for (int n : {1, 13, 14, 15, 51})
    EXPECT_NEAR(amplitude_at(r.samples, 8000, 0.1, 1.4, n * fundamental) / beacon, 1, 0.1)
        << n;
  EXPECT_LT(amplitude_at(r.samples, 8000, 0.1, 1.4, 14.5 * fundamental) / beacon, 0.05);
  EXPECT_LT(amplitude_at(r.samples, 8000, 0.1, 1.4, 2600) / beacon, 0.05);
}

TEST(RecordingGenerator, AnEchoRepeatsTheSignalLateAndWeaker) {
  // D's dash from 1.5 s to 1.68 s, its first dot from 1.74 s: 120 ms late,
  // the dash's echo alone fills the gap between them.
  RecordingSpec spec = clean(1);
  spec.tone_hz = 700;
  auto echo_share = [&](std::optional<Echo> echo) {
    spec.echo = echo;
    const Recording r = generate_recording(spec);
    return amplitude_at(r.samples, 8000, 1.69, 1.735, 700) /
           amplitude_at(r.samples, 8000, 1.51, 1.6, 700);
  };
  EXPECT_NEAR(echo_share(kDefaultEcho), 0.5, 0.03);
  EXPECT_LT(echo_share(std::nullopt), 0.01);
}

TEST(RecordingGenerator, TheSamplesAreTheSameWhateverTheBlocks) {
  // Every stage that keeps a state from one block to the next: keying, the
  // phase's wandering, the echo's line, the buzz's phasors, bursts and
  // dropouts across a block's edge, the AGC's level.
  RecordingSpec spec = clean(1);
  spec.snr_db = 5;
  spec.phase = Phase::kWanders;
  spec.station = ExtraTone{.offset_hz = 150, .level_db = 10};
  spec.echo = kDefaultEcho;
  spec.buzz = kDefaultBuzz;
  spec.bursts = Bursts{.rate_per_s = 5, .level_db = 25};
  spec.agc = kDefaultAgc;
  spec.random_dropouts = 30;
  const Recording whole = generate_recording(spec);
  for (const std::size_t block : {std::size_t{1}, std::size_t{77}, std::size_t{8192}}) {
    RecordingStream stream = RecordingStream::make(spec);
    ASSERT_EQ(stream.size(), whole.samples.size());
    std::vector<float> samples, part(block);
    while (const std::size_t count = stream.read(part))
      samples.insert(samples.end(), part.begin(), part.begin() + count);
    EXPECT_EQ(samples, whole.samples) << block;
    EXPECT_EQ(stream.truth().bursts.size(), whole.bursts.size());
  }
}

TEST(RecordingGenerator, TheTextOfAnotherProgramIsTheTruthInOrder) {
  const std::vector<Sent> sent = sent_of_text(
      "DE AB1CDE 020D89D072907BD1833D1C964E5DF0235C01C1A7F69F5E |S3000\n"
      "0G0D89D072907BD1833D1C964E5DF0235C01C1A7F69F5E 3F0D89D072907BD1833D1C964E5D\n");
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].text, "AB1CDE");
  EXPECT_FALSE(sent[1].frame);
  EXPECT_TRUE(sent[2].frame);
  EXPECT_FALSE(sent[3].frame);  // not hexadecimal
  EXPECT_FALSE(sent[4].frame);  // too short
  EXPECT_TRUE(std::isnan(sent[0].start_s));
}

TEST(RecordingGenerator, RefusesWhatItCannotMake) {
  RecordingSpec spec;
  EXPECT_EQ(settings_problem(spec), "");
  spec.wpm = 40;
  spec.edge_s = 0.011;  // a dot is 30 ms
  EXPECT_THAT(settings_problem(spec), testing::HasSubstr("longer than a third of a dot"));
  spec.edge_s = 0.01;
  EXPECT_EQ(settings_problem(spec), "");
  spec.effective_wpm = 41;
  EXPECT_THAT(settings_problem(spec), testing::HasSubstr("above the characters' speed"));
  spec.effective_wpm = 0;
  spec.transmissions = 0;
  spec.cut = Cut::kFileEnds;
  EXPECT_THAT(settings_problem(spec), testing::HasSubstr("needs a transmission"));
  spec = RecordingSpec{};
  spec.tone_hz = 3990;
  spec.drift_hz = 10;
  EXPECT_THAT(settings_problem(spec),
              testing::HasSubstr("not below half the sample rate"));
  // Two thousand transmissions' keying is planned whole; no more.
  spec = RecordingSpec{};
  spec.transmissions = kMostTransmissions;
  EXPECT_EQ(settings_problem(spec), "");
  spec.transmissions = kMostTransmissions + 1;
  EXPECT_EQ(settings_problem(spec),
            "2001 transmissions are more than the 2000 of a recording");
}

// cw_listen_gen run as a user would, in a scratch directory.
struct Misuse {
  const char* name;
  const char* prepare;  // a shell command run first ($GEN: cw_listen_gen)
  const char* arguments;
  int status;
  const char* message;  // part of what it says
  friend void PrintTo(const Misuse& m, std::ostream* out) { *out << m.name; }
};

const Misuse kMisuses[] = {
    {"NotANumber", "true", "--wpm abc r.wav", 2,
     "--wpm: 'abc' is not a number from 10 to 60"},
    {"OutOfRange", "true", "--wpm 61 r.wav", 2, "'61' is not a number from 10 to 60"},
    {"EdgeLongerThanAThirdOfADot", "true", "--edge 25 r.wav", 2,
     "key edges of 25 ms are longer than a third of a dot (20 ms at 20 WPM)"},
    {"NoSuchChoice", "true", "--phase sideways r.wav", 2,
     "'sideways' is not one of continuous, restarts, wanders"},
    {"BadCarrier", "true", "--carrier 100 r.wav", 2, "'100' is not OFFSET_HZ,LEVEL_DB"},
    {"BadBursts", "true", "--bursts 0.3 r.wav", 2,
     "--bursts: '0.3' is not RATE,LEVEL_DB (0.01 to 20/s, 0 to 40 dB)"},
    {"BadStation", "true", "--station 400,50 r.wav", 2,
     "--station: '400,50' is not OFFSET_HZ,LEVEL_DB"},
    {"BadEcho", "true", "--echo 120,3 r.wav", 2,
     "--echo: '120,3' is not DELAY_MS,LEVEL_DB"},
    {"BadAgc", "true", "--agc 0,300 r.wav", 2,
     "--agc: '0,300' is not ATTACK_MS,RELEASE_MS"},
    {"BuzzFarFromTheTone", "true", "--buzz 30,0 r.wav", 2,
     "--buzz: '30,0' is not OFFSET_HZ,LEVEL_DB"},
    {"DopplerTooSteepForTheLength", "true", "--doppler 800,6 --transmissions 1 r.wav", 2,
     "needs a steepest rate above its mean"},
    {"DopplerOutOfTheBand", "true", "--doppler 1600,20 --tone 700 r.wav", 2,
     "leaves the band from 0 to half the sample rate"},
    // Every item of a list checked, the bad one named.
    {"DropoutOutOfRange", "true", "--dropout-at 1:10,5:20000 r.wav", 2,
     "--dropout-at: item 2 of '1:10,5:20000', '5:20000', is out of range (each S:MS, 0 "
     "to "
     "86400 s, 10 to 10000 ms)"},
    {"DropoutWithoutLength", "true", "--dropout-at 5 r.wav", 2,
     "item 1 of '5', '5', is not S:MS"},
    {"DropoutItemWithoutLength", "true", "--dropout-at 1:10,2 r.wav", 2,
     "item 2 of '1:10,2', '2', is not S:MS"},
    {"DropoutItemNotANumber", "true", "--dropout-at 1:10,abc r.wav", 2,
     "item 2 of '1:10,abc', 'abc', is not S:MS"},
    {"DropoutHalfANumber", "true", "--dropout-at 1:10x r.wav", 2,
     "item 1 of '1:10x', '1:10x', is not S:MS"},
    {"DropoutListEndsInAComma", "true", "--dropout-at 1:10, r.wav", 2,
     "item 2 of '1:10,' is empty"},
    {"DropoutEmptyItem", "true", "--dropout-at 1:10,,2:20 r.wav", 2,
     "item 2 of '1:10,,2:20' is empty"},
    {"DropoutListStartsWithAComma", "true", "--dropout-at ,1:10 r.wav", 2,
     "item 1 of ',1:10' is empty"},
    // The output the same file as the recording it impairs, by any name.
    {"ImpairIntoItself", "$GEN --transmissions 1 c.wav", "--impair c.wav c.wav", 2,
     "c.wav: is the recording to impair (c.wav); give the output another name"},
    {"ImpairIntoALinkToItself", "$GEN --transmissions 1 c.wav && ln -s c.wav l.wav",
     "--impair c.wav l.wav", 2, "l.wav: is the recording to impair (c.wav)"},
    {"ImpairThroughALinkIntoItself", "$GEN --transmissions 1 c.wav && ln -s c.wav l.wav",
     "--impair l.wav c.wav", 2, "c.wav: is the recording to impair (l.wav)"},
    {"ImpairIntoAHardLinkOfItself", "$GEN --transmissions 1 c.wav && ln c.wav h.wav",
     "--impair c.wav h.wav", 2, "h.wav: is the recording to impair (c.wav)"},
    {"ImpairWithTheTruthOverIt",
     "$GEN --transmissions 1 c.wav && ln -s c.wav r.wav.truth", "--impair c.wav r.wav", 2,
     "r.wav: is the recording to impair (c.wav)"},
    {"ImpairStandardInputIntoItself", "$GEN --transmissions 1 c.wav",
     "--impair - c.wav < c.wav", 2, "c.wav: is the recording to impair (standard input)"},
    // Nor is the text that the recording holds written over.
    {"TruthOverTheText", "$GEN --transmissions 1 c.wav && echo HELLO > r.wav.truth",
     "--impair c.wav --text r.wav.truth r.wav", 2,
     "r.wav: is the text (r.wav.truth); give the output another name"},
    {"ImpairOverTheText", "$GEN --transmissions 1 c.wav && echo HELLO > t.wav",
     "--impair c.wav --text t.wav t.wav", 2, "t.wav: is the text (t.wav)"},
    // The format follows the name, or the name is refused.
    {"NameOfNoAudioFormat", "true", "--transmissions 1 r.txt", 2,
     "r.txt: the name says no format that is written (it ends .wav, .flac, .ogg, .opus, "
     ".mp3, .raw)"},
    {"NameWithoutAnEnding", "true", "--transmissions 1 recording", 2,
     "recording: the name says no format"},
    {"FloatsInFlac", "true", "--float --transmissions 1 r.flac", 2,
     "--float: FLAC holds no floats (a .wav or a .raw does)"},
    {"FloatsInMp3", "true", "--float --transmissions 1 r.mp3", 2,
     "--float: MP3 holds no floats"},
    {"BitrateOfAWav", "true", "--bitrate 12 --transmissions 1 r.wav", 2,
     "--bitrate: WAV takes none (an .opus or an .mp3 does)"},
    {"BitrateAboveMpeg25s", "true", "--bitrate 80 --transmissions 1 r.mp3", 2,
     "--bitrate: MP3 at 8000 Hz takes 8 to 64 kbit/s, not 80"},
    {"BitrateBelowMpeg1s", "true", "--bitrate 16 --rate 48000 --transmissions 1 r.mp3", 2,
     "--bitrate: MP3 at 48000 Hz takes 32 to 320 kbit/s, not 16"},
    {"BitrateBelowOpuss", "true", "--bitrate 5 --transmissions 1 r.opus", 2,
     "--bitrate: OGG/Opus at 8000 Hz takes 6 to 256 kbit/s, not 5"},
    {"OpusAtARateItLacks", "true", "--rate 44100 --transmissions 1 r.opus", 2,
     "r.opus: "},
    {"TextWithoutImpair", "true", "--text t.txt r.wav", 2, "--text goes with --impair"},
    {"NoOutput", "true", "--seed 3", 2, "no OUTPUT given"},
    {"AudioNotWritable", "true", "--transmissions 1 no/such/dir/r.wav", 2,
     "no/such/dir/r.wav: "},
    {"RawOnAFullDisk", "ln -s /dev/full r.raw", "--transmissions 1 r.raw", 2,
     "r.raw: No space left on device"},
    {"TruthOnAFullDisk", "ln -s /dev/full r.wav.truth", "--transmissions 1 r.wav", 2,
     "r.wav.truth: No space left on device"},
    {"TruthNotWritable", "mkdir r.wav.truth", "--transmissions 1 r.wav", 2,
     "r.wav.truth: Is a directory"},
    {"ImpairedFileMissing", "true", "--impair missing.ogg r.wav", 2,
     "missing.ogg: No such file or directory"},
    // A WAV's sizes are 32 bits: a recording longer than it holds is
    // refused, not begun.
    {"TooLongForAWav", "true", "--noise-only 86400 --rate 192000 r.wav", 2,
     "r.wav: a WAV holds at most 2147483135 samples (11184 s at 192000 Hz), this "
     "recording 16588800000: name it .flac or .raw"},
    {"TooLongForAFloatWav", "true", "--noise-only 5593 --rate 192000 --float r.wav", 2,
     "r.wav: a WAV holds at most 1073741567 samples (5592 s at 192000 Hz)"},
    {"TooManyTransmissions", "true", "--transmissions 2001 r.wav", 2,
     "'2001' is not a whole number from 1 to 2000"},
    {"ImpairedFileNotNumbers",
     "$GEN --float --transmissions 1 c.wav && "
     // Bytes 0xFF are a NaN however the floats fall across them.
     "printf '\\377\\377\\377\\377\\377\\377\\377\\377' | "
     "dd of=c.wav bs=1 seek=2000 conv=notrunc 2>/dev/null",
     "--impair c.wav r.wav", 2, "c.wav: it holds samples that are not numbers"},
};

class GeneratorMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(GeneratorMisuse, SaysWhatIsWrongAndFails) {
  cw::test::ScratchDir scratch("cw_listen_gen");
  const std::string command = "cd '" + scratch.path().string() + "' && GEN='" +
                              CW_LISTEN_GEN_PATH + "' && (" + GetParam().prepare +
                              ") && \"$GEN\" " + GetParam().arguments + " 2>err.txt";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, GetParam().status);
  EXPECT_THAT(cw::test::read_file(scratch / "err.txt"),
              testing::HasSubstr(GetParam().message));
}

TEST(Generator, MakesNoiseAloneOfTheLengthAsked) {
  cw::test::ScratchDir scratch("cw_listen_gen");
  const std::string command = "cd '" + scratch.path().string() + "' && " +
                              CW_LISTEN_GEN_PATH + " --noise-only 2.5 n.wav";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // A WAV header of 44 bytes, then 2.5 s of 16-bit samples at 8000 Hz.
  EXPECT_EQ(cw::test::read_file(scratch / "n.wav").size(), 44u + 2 * 20000);
  EXPECT_EQ(cw::test::read_file(scratch / "n.wav.truth"), "");
}

// A recording's name and options, and the bytes its file begins with.
struct Written {
  const char* name;
  const char* options;
  std::size_t offset;
  std::string_view bytes;
};

TEST(Generator, WritesTheFormatItsNameSays) {
  const Written cases[] = {
      {"r.wav", "", 20, std::string_view("\x01\x00", 2)},         // PCM
      {"r.wav", "--float", 20, std::string_view("\x03\x00", 2)},  // IEEE float
      {"R.WAV", "", 0, "RIFF"},
      {"r.flac", "", 0, "fLaC"},
      {"r.ogg", "", 29, "vorbis"},
      {"r.opus", "", 28, "OpusHead"},
      {"r.mp3", "", 0, "\xFF\xE3"},  // MPEG 2.5 layer III frame sync
  };
  for (const Written& w : cases) {
    cw::test::ScratchDir scratch("cw_listen_gen");
    const std::string command = "cd '" + scratch.path().string() + "' && " +
                                CW_LISTEN_GEN_PATH + " --transmissions 1 " + w.options +
                                " " + w.name;
    ASSERT_EQ(std::system(command.c_str()), 0) << w.name;
    const std::string file = cw::test::read_file(scratch / w.name);
    ASSERT_GT(file.size(), w.offset + w.bytes.size()) << w.name;
    EXPECT_EQ(file.substr(w.offset, w.bytes.size()), w.bytes)
        << w.name << " " << w.options;
  }
}

TEST(Generator, EncodesAtTheBitrateAsked) {
  // A minute of noise: its file's size over its length is the bitrate
  // (MP3's constant; Opus's a target, met within its headers and its
  // variation).
  struct Case {
    const char* name;
    double kbps;
    double low, high;  // the bitrate measured [kbit/s]
  };
  for (const Case& c : {Case{"n.mp3", 8, 7.9, 8.3}, Case{"n.mp3", 16, 15.9, 16.3},
                        Case{"n.mp3", 48, 47.9, 48.5}, Case{"n.opus", 12, 8, 14},
                        Case{"n.opus", 32, 28, 36}}) {
    cw::test::ScratchDir scratch("cw_listen_gen");
    const std::string command = "cd '" + scratch.path().string() + "' && " +
                                CW_LISTEN_GEN_PATH + " --noise-only 60 --bitrate " +
                                std::to_string(c.kbps) + " " + c.name;
    ASSERT_EQ(std::system(command.c_str()), 0) << c.name;
    const double kbps =
        static_cast<double>(cw::test::read_file(scratch / c.name).size()) * 8 / 60 / 1000;
    EXPECT_GE(kbps, c.low) << c.name << " at " << c.kbps;
    EXPECT_LE(kbps, c.high) << c.name << " at " << c.kbps;
  }
}

TEST(Generator, WritesRawSamplesAsFloatsOrSixteenBits) {
  // The same recording as the library makes: bare little-endian samples,
  // floats exactly, 16 bits rounded.
  RecordingSpec spec;
  spec.transmissions = 1;
  const Recording made = generate_recording(spec);
  cw::test::ScratchDir scratch("cw_listen_gen");
  const std::string command = "cd '" + scratch.path().string() + "' && " +
                              CW_LISTEN_GEN_PATH +
                              " --transmissions 1 --float f.raw && " +
                              CW_LISTEN_GEN_PATH + " --transmissions 1 s.raw";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string floats = cw::test::read_file(scratch / "f.raw");
  const std::string shorts = cw::test::read_file(scratch / "s.raw");
  ASSERT_EQ(floats.size(), 4 * made.samples.size());
  ASSERT_EQ(shorts.size(), 2 * made.samples.size());
  for (std::size_t i = 0; i < made.samples.size(); i += 997) {
    const auto byte = [](const std::string& x, std::size_t k) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(x[k]));
    };
    const std::uint32_t word = byte(floats, 4 * i) | byte(floats, 4 * i + 1) << 8 |
                               byte(floats, 4 * i + 2) << 16 |
                               byte(floats, 4 * i + 3) << 24;
    float value = 0;
    std::memcpy(&value, &word, 4);
    ASSERT_EQ(value, made.samples[i]) << i;
    const auto sample =
        static_cast<std::int16_t>(byte(shorts, 2 * i) | byte(shorts, 2 * i + 1) << 8);
    ASSERT_EQ(sample, std::lround(made.samples[i] * 32767.0f)) << i;
  }
}

// The peak memory [KiB] of cw_listen_gen run in `dir` with `arguments`,
// writing o.raw of `seconds` at 192 kHz: measured once the audio is
// written, while it waits to open its truth (a FIFO that is read only then).
long peak_writing(const std::filesystem::path& dir, std::vector<std::string> arguments,
                  double seconds) {
  const std::filesystem::path audio = dir / "o.raw", truth = dir / "o.raw.truth";
  if (mkfifo(truth.c_str(), 0600) != 0) return -1;
  const auto bytes = static_cast<std::uintmax_t>(seconds * 192000) * 2;
  arguments.insert(arguments.begin(), CW_LISTEN_GEN_PATH);
  arguments.push_back("o.raw");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) == 0) execv(CW_LISTEN_GEN_PATH, argv.data());
    _exit(127);
  }
  std::error_code error;
  for (int wait = 0; wait < 1200 && std::filesystem::file_size(audio, error) != bytes;
       ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long peak = cw::test::peak_resident_kib(pid);
  std::ifstream(truth) >> std::ws;  // lets it open the truth and end
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

// Making noise alone, or laying the channel over another recording (noise
// at 192 kHz made first, as n.wav); the echo and the AGC carry their state
// from block to block.
long peak_making_noise(const std::filesystem::path& dir, double seconds) {
  return peak_writing(dir, {"--noise-only", std::to_string(seconds), "--rate", "192000"},
                      seconds);
}
long peak_impairing(const std::filesystem::path& dir, double seconds) {
  const std::string make = "cd '" + dir.string() + "' && " + CW_LISTEN_GEN_PATH +
                           " --noise-only " + std::to_string(seconds) +
                           " --rate 192000 n.wav";
  if (std::system(make.c_str()) != 0) return -1;
  return peak_writing(
      dir, {"--impair", "n.wav", "--echo", "120,-6", "--agc", "50,300", "--fade", "0.5"},
      seconds);
}

TEST(Generator, NeedsNoMoreMemoryForALongRecordingThanForAShortOne) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's records grow with the run: the sizes are its own";
#endif
  // Impairing measures the tone over the first 2^21 samples (11 s here),
  // so its short run is longer than that.
  for (const auto& [peak, short_s] :
       {std::pair{&peak_making_noise, 1.0}, std::pair{&peak_impairing, 20.0}}) {
    cw::test::ScratchDir small_dir("cw_listen_gen"), large_dir("cw_listen_gen");
    const long small = peak(small_dir.path(), short_s);
    // 349 s at 192 kHz: 67 million samples, half a gigabyte of doubles made
    // whole.
    const long large = peak(large_dir.path(), 349);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    EXPECT_LE(large, small + 4096) << "KiB for 349 s against " << short_s << " s";
  }
}

TEST(Generator, WritesTheCutFrameAndTheDropoutsInTheTruth) {
  cw::test::ScratchDir scratch("cw_listen_gen");
  const std::string command =
      "cd '" + scratch.path().string() + "' && " + CW_LISTEN_GEN_PATH +
      " --transmissions 1 --no-call-signs --cut file --dropout-at 5:200,1:60 r.wav";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string truth = cw::test::read_file(scratch / "r.wav.truth");
  // In order of time: the dropout at 1 s, the frame from 1.5 s, then the
  // dropout at 5 s.
  EXPECT_THAT(truth, testing::MatchesRegex("1\\.000\tdropout\t0\\.060\n"
                                           "1\\.500\tcut-frame\t02[0-9A-F]{44}\n"
                                           "5\\.000\tdropout\t0\\.200\n"));
}

INSTANTIATE_TEST_SUITE_P(Options, GeneratorMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace cw::listen
