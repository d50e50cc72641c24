// What guards the listener against what it is given: options checked where
// it is made, samples that are not numbers or far beyond full scale, and the
// keying evidence of a window too short for its noise bins.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "listen/keying_evidence.hpp"
#include "listen/listener.hpp"
#include "listen_gen/recording_generator.hpp"

namespace cw::listen {
namespace {

// A generated recording at `snr_db` with `transmissions` transmissions.
RecordingSpec spec_of(double snr_db, int transmissions) {
  RecordingSpec spec;
  spec.snr_db = snr_db;
  spec.transmissions = transmissions;
  return spec;
}

struct OptionCase {
  const char* name;
  int rate;
  ListenOptions options;
  const char* problem;  // empty: taken
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ListenOptions with(double tone, double wpm, double sure = 1e-3, double start = 0) {
  return {.tone_hz = tone, .wpm = wpm, .start_seconds = start, .sure_bound = sure};
}

TEST(ListenOptionsCheck, NamesTheBadValueAndWhatIsTaken) {
  const OptionCase cases[] = {
      {"Found", 8000, with(0, 0), ""},
      {"Given", 8000, with(700, 20, 1e-4, 86400), ""},
      {"HighestToneAndSpeed", 8000, with(3999.9, 60, 0.5), ""},
      {"LowestToneAndSpeed", 192000, with(200, 5), ""},
      {"RateTooLow", 7999, with(0, 0),
       "sample rate 7999 Hz is outside 8000 to 192000 Hz"},
      {"RateTooHigh", 192001, with(0, 0),
       "sample rate 192001 Hz is outside 8000 to 192000 Hz"},
      {"ToneAtHalfTheRate", 8000, with(4000, 0),
       "tone 4000 Hz is not 0 (find it) nor from 200 Hz to below half the sample rate, "
       "4000 Hz"},
      {"ToneTooLow", 8000, with(1, 0),
       "tone 1 Hz is not 0 (find it) nor from 200 Hz to below half the sample rate, "
       "4000 Hz"},
      {"ToneNotANumber", 8000, with(kNaN, 0),
       "tone nan Hz is not 0 (find it) nor from 200 Hz to below half the sample rate, "
       "4000 Hz"},
      {"SpeedTooHigh", 8000, with(700, 134),
       "speed 134 WPM is not 0 (find it) nor from 5 to 60 WPM"},
      {"SpeedNegative", 8000, with(0, -20),
       "speed -20 WPM is not 0 (find it) nor from 5 to 60 WPM"},
      {"SpeedInfinite", 8000, with(0, kInf),
       "speed inf WPM is not 0 (find it) nor from 5 to 60 WPM"},
      // A probability: never 0, which no frame is heard by, nor a margin
      // as it once was, nor one that writes readings likelier wrong.
      {"SureZero", 8000, with(0, 0, 0), "probability 0 is outside 0.0001 to 0.5"},
      {"SureBelowTheLeast", 8000, with(0, 0, 0.99e-4),
       "probability 9.9e-05 is outside 0.0001 to 0.5"},
      {"SureAMargin", 8000, with(0, 0, 7), "probability 7 is outside 0.0001 to 0.5"},
      {"SureAboveOneHalf", 8000, with(0, 0, 0.5001),
       "probability 0.5001 is outside 0.0001 to 0.5"},
      {"SureNotANumber", 8000, with(0, 0, kNaN),
       "probability nan is outside 0.0001 to 0.5"},
      {"StartPastTheDay", 8000, with(0, 0, 1e-3, 86401),
       "start 86401 s is not a time of day (0 to 86400 s)"},
      {"StartNegative", 8000, with(0, 0, 1e-3, -1),
       "start -1 s is not a time of day (0 to 86400 s)"},
  };
  for (const OptionCase& c : cases) {
    EXPECT_EQ(check_listen_options(c.rate, c.options), c.problem) << c.name;
  }
}

TEST(ListenOptionsCheck, AListenerWithBadOptionsHearsNothingAndSaysWhy) {
  const Recording recording = generate_recording(spec_of(10, 1));
  int lines = 0;
  Listener listener(recording.sample_rate, with(700, 134),
                    [&](const std::string&) { ++lines; });
  EXPECT_EQ(listener.problem(), "speed 134 WPM is not 0 (find it) nor from 5 to 60 WPM");
  listener.push(recording.samples);
  listener.finish();
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(listener.tone_hz(), 0);
}

struct Heard {
  std::vector<std::string> lines;
  Listener::Unusable unusable;
};

Heard hear(const std::vector<float>& samples, int rate) {
  Heard heard;
  Listener listener(rate, {},
                    [&](const std::string& line) { heard.lines.push_back(line); });
  for (std::size_t at = 0; at < samples.size(); at += 4000)
    listener.push(
        {samples.data() + at, std::min<std::size_t>(4000, samples.size() - at)});
  listener.finish();
  heard.unusable = listener.unusable();
  return heard;
}

// Each case spoils a good recording at some samples; the listener must hear
// it as the same recording with silence there, and count what it replaced.
struct Spoiling {
  const char* name;
  float value;
  std::size_t every;  // every so many samples from `from` on; 0: only there
  double from_seconds;
};

TEST(SampleGuard, ASpoiledSampleIsHeardAsSilenceAndCounted) {
  const Recording recording = generate_recording(spec_of(8, 2));
  const int rate = recording.sample_rate;
  const Heard clean = hear(recording.samples, rate);
  ASSERT_EQ(clean.lines.size(), 4u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Spoiling cases[] = {
      {"OneNaNAtFiveSeconds", nan, 0, 5.0},
      {"OneNaNFirst", -nan, 0, 0},
      {"OneHugeValueInAFrame", 3e38f, 0, 30.0},
      {"OneJustBeyondTheBound", -1000.001f, 0, 30.0},
      {"InfinitiesThroughout", -inf, 997, 0},
      {"ManyFarPastFullScale", 1e30f, 1009, 2.5},
  };
  for (const Spoiling& c : cases) {
    std::vector<float> spoiled = recording.samples, plain = recording.samples;
    const auto first = static_cast<std::size_t>(c.from_seconds * rate);
    const std::size_t every = c.every > 0 ? c.every : spoiled.size();
    std::size_t count = 0;
    for (std::size_t i = first; i < spoiled.size(); i += every, ++count) {
      spoiled[i] = c.value;
      plain[i] = 0;
    }
    const Heard heard = hear(spoiled, rate);
    EXPECT_EQ(heard.lines, hear(plain, rate).lines) << c.name;
    EXPECT_EQ(heard.unusable.count, count) << c.name;
    EXPECT_EQ(heard.unusable.first, first) << c.name;
    // One sample costs only its own moment: every line is still heard.
    if (c.every == 0) {
      EXPECT_EQ(heard.lines, clean.lines) << c.name;
    }
  }
}

TEST(SampleGuard, ASampleAtTheBoundIsHeard) {
  const std::vector<float> samples(8000, kSampleLimit);
  Listener listener(8000, {}, [](const std::string&) {});
  listener.push(samples);
  EXPECT_EQ(listener.unusable().count, 0u);
}

TEST(KeyingEvidenceGuard, AWindowTooShortForItsNoiseBinsStillJudgesTheNoise) {
  // Three samples a unit: an FFT of 16 bins, which leaves none 6 bins from
  // the tone within its reach.
  KeyingEvidence evidence(3, 1, 500);
  std::vector<KeyingEvidence::Step> steps;
  evidence.push(std::vector<std::complex<float>>(2000, {0.01f, 0.0f}), steps);
  evidence.finish(steps);
  ASSERT_FALSE(steps.empty());
  for (const KeyingEvidence::Step& s : steps) EXPECT_TRUE(std::isfinite(s.noise));
}

}  // namespace
}  // namespace cw::listen
