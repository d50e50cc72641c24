// The listener on generated recordings, in memory: what it writes for each.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "keyed_steps.hpp"
#include "listen/keying_evidence.hpp"
#include "listen/listener.hpp"
#include "listen/morse_viterbi.hpp"
#include "listen_gen/recording_generator.hpp"

namespace cw::listen {
namespace {

struct Heard {
  std::vector<std::string> frames;  // the frame lines' frames
  std::vector<std::string> words;   // the other lines, without their time
  std::vector<std::string> unsure;  // the "#" lines
};

Heard listen_to(const Recording& recording,
                std::size_t keep_samples = std::string::npos) {
  Heard heard;
  Listener listener(recording.sample_rate, ListenOptions{}, [&](const std::string& line) {
    if (line.starts_with("#")) {
      heard.unsure.push_back(line);
    } else if (line.size() == 57) {
      heard.frames.push_back(line.substr(11));
    } else {
      heard.words.push_back(line.substr(11));
    }
  });
  const std::size_t size = std::min(keep_samples, recording.samples.size());
  // In blocks, as from a live input.
  for (std::size_t start = 0; start < size; start += 1000) {
    listener.push(
        {recording.samples.data() + start, std::min<std::size_t>(1000, size - start)});
  }
  listener.finish();
  return heard;
}

std::vector<std::string> frames_sent(const Recording& recording) {
  std::vector<std::string> frames;
  for (const Sent& s : recording.sent) {
    if (s.frame) frames.push_back(s.text);
  }
  return frames;
}

struct Case {
  const char* name;
  RecordingSpec spec;
  // Too weak for every frame to be sure: each is heard exactly, as a frame
  // line or as a "#" line, and no frame line is one that was not sent.
  bool weak = false;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

RecordingSpec spec(double snr_db, double wpm, double tone_hz, int rate,
                   std::uint64_t seed) {
  RecordingSpec s;
  s.snr_db = snr_db;
  s.wpm = wpm;
  s.tone_hz = tone_hz;
  s.sample_rate = rate;
  s.seed = seed;
  return s;
}

RecordingSpec drifting(RecordingSpec s, double hz_per_second) {
  s.drift_hz_per_s = hz_per_second;
  return s;
}

RecordingSpec farnsworth(RecordingSpec s, double effective_wpm) {
  s.effective_wpm = effective_wpm;
  return s;
}

RecordingSpec impaired(RecordingSpec s) {
  s.drift_hz = 20;
  s.fade_depth = 0.4;
  s.jitter = 0.03;
  return s;
}

const Case kCases[] = {
    {"Strong20Wpm", spec(10, 20, 700, 8000, 11)},
    {"Moderate12WpmLowTone", spec(3, 12, 520, 8000, 12)},
    {"Moderate30WpmHighTone48kHz", spec(3, 30, 960, 48000, 13)},
    {"DriftFadeAndJitter", impaired(spec(5, 20, 800, 22050, 14))},
    // A strong tone's sidelobes raise the noise's estimate where it is keyed,
    // and a recording made without noise is digital silence between its
    // marks: neither is audio lost.
    {"Strong40dB", spec(40, 20, 700, 8000, 17)},
    {"AsGoodAsNoiseless", spec(120, 20, 700, 8000, 18)},
    // A strong tone's keying spreads a skirt that stands clear of the noise
    // 120 Hz either side of it, which is no other signal.
    {"Strong35Wpm", spec(30, 35, 737, 8000, 730001)},
    // Characters at 20 WPM spaced as 8: the first 15 s hold only a few gaps
    // between characters, which tell the stretch of the spacing.
    {"Farnsworth20WpmSpacedAs8", farnsworth(spec(10, 20, 700, 8000, 19), 8)},
    // A satellite's Doppler shift: 2 Hz a second takes the tone 300 Hz away
    // over the recording, out of the band first mixed down.
    {"Drifting2HzASecond", drifting(spec(10, 20, 700, 8000, 20), 2)},
    // Weak enough that a frame must be heard again knowing its alphabet,
    // its length and the tone's level where it was keyed.
    {"Weak20Wpm", spec(-8, 20, 600, 8000, 16), true},
};

class ListenerCopies : public testing::TestWithParam<Case> {};

TEST_P(ListenerCopies, EveryFrameExactlyAndNoOther) {
  const Recording recording = generate_recording(GetParam().spec);
  const Heard heard = listen_to(recording);
  if (!GetParam().weak) {
    EXPECT_EQ(heard.frames, frames_sent(recording));
    return;
  }
  std::vector<std::string> exact = heard.frames;
  for (const std::string& line : heard.unsure) {
    const std::size_t open = line.find('"');
    exact.push_back(line.substr(open + 1, line.find('"', open + 1) - open - 1));
  }
  for (const std::string& frame : frames_sent(recording)) {
    EXPECT_NE(std::find(exact.begin(), exact.end(), frame), exact.end()) << frame;
  }
  for (const std::string& frame : heard.frames) {
    const std::vector<std::string> sent = frames_sent(recording);
    EXPECT_NE(std::find(sent.begin(), sent.end(), frame), sent.end()) << frame;
  }
}

TEST(Listener, WritesACallSignAsALineOfWords) {
  const Recording recording = generate_recording(spec(10, 20, 700, 8000, 11));
  const Heard heard = listen_to(recording);
  // Every transmission's "DE" and call sign: a line of two words, of the
  // call sign's length, never a frame.
  ASSERT_EQ(heard.words.size(), recording.sent.size() / 3);
  for (std::size_t i = 0; i < heard.words.size(); ++i) {
    const std::string& call = recording.sent[3 * i + 1].text;
    EXPECT_EQ(heard.words[i].size(), 3 + call.size()) << heard.words[i];
    EXPECT_EQ(heard.words[i].substr(heard.words[i].size() - 5), call.substr(1))
        << heard.words[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, ListenerCopies, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

TEST(Listener, WritesNoFrameItIsNotSureOfButKeepsWhatItHeard) {
  // Below what can be copied surely: what is heard goes out as "#" lines.
  for (std::uint64_t seed : {21, 22}) {
    const Recording recording = generate_recording(spec(-12, 20, 650, 8000, seed));
    const Heard heard = listen_to(recording);
    const std::vector<std::string> sent = frames_sent(recording);
    for (const std::string& frame : heard.frames) {
      EXPECT_NE(std::find(sent.begin(), sent.end(), frame), sent.end())
          << "never sent: " << frame;
    }
    EXPECT_FALSE(heard.unsure.empty());
    for (const std::string& line : heard.unsure)
      EXPECT_TRUE(line.starts_with("# [")) << line;
  }
}

TEST(Listener, FindsTheKeyingSpeedInWeakSignals) {
  // Fast keying's upper lines drown first, and half its rate then looked
  // like the speed; slow keying must not be taken for twice as fast. Strong
  // fast keying measures its dots long, and a text rich in dashes then
  // fitted a third or two thirds of its speed.
  for (const RecordingSpec& s :
       {spec(-8, 30, 700, 8000, 41), spec(-8, 25, 900, 8000, 42),
        spec(-10, 12, 600, 8000, 43), spec(10, 35, 610, 8000, 44),
        spec(10, 35, 610, 8000, 58)}) {
    RecordingSpec one = s;
    one.transmissions = 1;
    const Recording recording = generate_recording(one);
    Listener listener(recording.sample_rate, ListenOptions{}, [](const std::string&) {});
    listener.push(recording.samples);
    listener.finish();
    EXPECT_NEAR(listener.wpm(), s.wpm, 1) << s.wpm << " WPM at " << s.snr_db << " dB";
  }
}

TEST(Listener, FindsTheSpeedOfFastHandKeying) {
  // A hand keying fast wanders in speed and spacing: the rhythm's lines
  // smear and their strongest lay at a quarter to a third of the speed,
  // where no dots and dashes fit; the marks' pairs still fit the unit's.
  struct Hand {
    double snr_db;
    double wpm;
    std::uint64_t seed;
  };
  for (const Hand& h : {Hand{10, 35, 3571}, Hand{10, 45, 4571}, Hand{0, 55, 5501}}) {
    RecordingSpec s = spec(h.snr_db, h.wpm, 700, 8000, h.seed);
    s.hand = 0.1;
    s.transmissions = 5;
    const Recording recording = generate_recording(s);
    Listener listener(recording.sample_rate, ListenOptions{}, [](const std::string&) {});
    listener.push(recording.samples);
    listener.finish();
    EXPECT_NEAR(listener.wpm(), h.wpm, 0.15 * h.wpm)
        << h.wpm << " WPM at " << h.snr_db << " dB";
  }
}

TEST(Listener, ReadsWeightedKeyingAtItsOwnSpeed) {
  // Dots of 1.2 units and dashes of 4.2 fit a unit half as long again
  // (0.8 and 2.8) as well as their own; a dot and the gap after it still
  // last two units. Strong, so that the marks are measured true.
  for (const std::uint64_t seed : {56515002, 61}) {
    RecordingSpec s = spec(20, 20, 574, 8000, seed);
    s.weight = kHeavyWeight;
    const Recording recording = generate_recording(s);
    Listener listener(recording.sample_rate, ListenOptions{}, [](const std::string&) {});
    listener.push(recording.samples);
    listener.finish();
    EXPECT_NEAR(listener.wpm(), s.wpm, 1) << "seed " << seed;
  }
}

TEST(Listener, InputEndingInTheMiddleOfAFrameGivesTheFramesBeforeIt) {
  const Recording recording = generate_recording(spec(10, 20, 700, 8000, 31));
  const std::vector<std::string> sent = frames_sent(recording);
  // Cut half-way through the second frame.
  const Sent& second = recording.sent[5];
  ASSERT_TRUE(second.frame);
  const auto cut =
      static_cast<std::size_t>((second.start_s + 20) * recording.sample_rate);
  const Heard heard = listen_to(recording, cut);
  EXPECT_EQ(heard.frames, std::vector<std::string>{sent[0]});
}

TEST(Listener, InputEndingInAFramesLastCharacterGivesNoFrameLineForIt) {
  // The frame's last character cut short may still read as a character of
  // its own: only the silence after a frame shows that it is whole.
  const RecordingSpec s = spec(10, 20, 700, 8000, 32);
  const Recording recording = generate_recording(s);
  const std::vector<std::string> sent = frames_sent(recording);
  const Sent& second = recording.sent[5];
  ASSERT_TRUE(second.frame);
  const double unit = 1.2 / s.wpm;
  const double end =
      second.start_s +
      static_cast<double>(test::morse_units(second.text, 0, 0).size()) * unit;
  for (double before_end : {0.1, 0.5, 1.5, 2.5}) {
    const auto cut =
        static_cast<std::size_t>((end - before_end * unit) * recording.sample_rate);
    EXPECT_EQ(listen_to(recording, cut).frames, std::vector<std::string>{sent[0]})
        << "cut " << before_end << " units before the end";
  }
}

TEST(Listener, HearsEveryFrameAfterASquelchsSilence) {
  // A receiver's squelch closed between transmissions: 16 s of samples
  // that are exactly 0, then the noise again, and the next transmission.
  RecordingSpec s = spec(0, 20, 700, 8000, 33);
  s.pause_s = 20;
  Recording recording = generate_recording(s);
  const double unit = 1.2 / s.wpm;
  for (std::size_t i = 0; i + 1 < recording.sent.size(); ++i) {
    const Sent& frame = recording.sent[i];
    if (!frame.frame) continue;
    const double end =
        frame.start_s +
        static_cast<double>(test::morse_units(frame.text, 0, 0).size()) * unit;
    std::fill(recording.samples.begin() +
                  static_cast<std::ptrdiff_t>((end + 2) * s.sample_rate),
              recording.samples.begin() +
                  static_cast<std::ptrdiff_t>((recording.sent[i + 1].start_s - 2) *
                                              s.sample_rate),
              0.0f);
  }
  EXPECT_EQ(listen_to(recording).frames, frames_sent(recording));
}

TEST(Listener, MeasuresHowFarTheKeyingStraysOverAWholeTransmission) {
  // A keyer's 25 % jitter, measured of the thirty or so dots of the first
  // 15 s, came out anywhere from 19 to 30 %.
  for (std::uint64_t seed : {41, 42, 43, 44, 45, 46}) {
    RecordingSpec s = spec(10, 20, 700, 8000, seed);
    s.jitter = 0.25;
    const Recording recording = generate_recording(s);
    Listener listener(recording.sample_rate, ListenOptions{}, [](const std::string&) {});
    listener.push(recording.samples);
    listener.finish();
    EXPECT_NEAR(listener.timing().spread, 0.25, 0.04) << seed;
  }
}

TEST(Listener, WritesNothingItHeardWrongInAFastFade) {
  // Fading by 10 dB once in 2 s: a tone level of the last moments, or of
  // marks half a second away, lags it, and a dot in a trough judged by the
  // level before it was surely absent ("JU8GHB" for the call sign sent, an
  // F of a frame heard as a 5).
  for (std::uint64_t seed : {6001, 9}) {
    RecordingSpec s = spec(5, 20, 700, 8000, seed);
    s.fade_depth = 1 - std::pow(10.0, -10.0 / 20);
    s.fade_period_s = 2;
    const Recording recording = generate_recording(s);
    std::vector<std::string> sent;
    for (const Sent& w : recording.sent) sent.push_back(w.text);
    const Heard heard = listen_to(recording);
    for (const std::string& frame : heard.frames)
      EXPECT_NE(std::find(sent.begin(), sent.end(), frame), sent.end()) << frame;
    for (const std::string& line : heard.words) {
      std::istringstream words(line);
      for (std::string word; words >> word;)
        EXPECT_NE(std::find(sent.begin(), sent.end(), word), sent.end()) << word;
    }
  }
}

TEST(Listener, LineTimesNeverFallBeforeTheStartNorGoBack) {
  // Input that begins with a transmission: its first mark lies where the
  // evidence's first window begins, before the filters' delay is made up.
  // Then weak keying, with many lines not sure, each placed where its
  // first mark was heard, some a little before the line heard before them.
  for (std::uint64_t seed : {23, 24}) {
    Recording recording = generate_recording(spec(-10, 20, 650, 8000, seed));
    recording.samples.erase(recording.samples.begin(),
                            recording.samples.begin() +
                                static_cast<std::ptrdiff_t>(recording.sent[0].start_s *
                                                            recording.sample_rate));
    std::vector<std::string> times;
    ListenOptions options;
    options.start_seconds = 12 * 3600;
    Listener listener(recording.sample_rate, options, [&](const std::string& line) {
      const std::size_t open = line.find('[');
      times.push_back(line.substr(open, 10));
    });
    listener.push(recording.samples);
    listener.finish();
    ASSERT_FALSE(times.empty());
    EXPECT_GE(times.front(), "[12:00:00]");
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  }
}

TEST(Listener, EveryLineOfATransmissionHasTheTimeItBegan) {
  // Transmissions of "DE <call>" and a frame, and of a frame alone: each
  // frame line's time is when its transmission's first mark was keyed.
  for (const bool call_signs : {true, false}) {
    RecordingSpec s = spec(10, 20, 700, 8000, 25);
    s.call_signs = call_signs;
    s.transmissions = 3;
    const Recording recording = generate_recording(s);
    std::vector<double> begun;  // when each transmission's first word began
    for (std::size_t i = 0; i < recording.sent.size(); ++i) {
      if (i == 0 || recording.sent[i - 1].frame)
        begun.push_back(recording.sent[i].start_s);
    }
    std::vector<int> frame_times;
    Listener listener(recording.sample_rate, ListenOptions{},
                      [&](const std::string& line) {
                        if (line.size() != 57) return;
                        frame_times.push_back(std::stoi(line.substr(4, 2)) * 60 +
                                              std::stoi(line.substr(7, 2)));
                      });
    listener.push(recording.samples);
    listener.finish();
    ASSERT_EQ(frame_times.size(), begun.size()) << call_signs;
    for (std::size_t i = 0; i < begun.size(); ++i) {
      // Within the second the first mark began in, give or take a step.
      EXPECT_NEAR(frame_times[i], std::floor(begun[i]), 1) << call_signs << " " << i;
    }
  }
}

TEST(Listener, AMainsBuzzAsStrongAsTheToneCostsNoFrame) {
  // Equal harmonics of about 50 Hz, each at the tone's level, one of them
  // 3 Hz from the tone.
  for (const double snr : {10.0, 0.0}) {
    RecordingSpec s = spec(snr, 20, 700, 8000, 27);
    s.buzz = Buzz{.offset_hz = 3, .level_db = 0};
    const Recording recording = generate_recording(s);
    EXPECT_EQ(listen_to(recording).frames, frames_sent(recording)) << snr << " dB";
  }
}

TEST(Listener, BurstsOfStaticMakeNoFrameOrWordWrong) {
  // Bursts of 1 to 20 ms, 20 to 30 dB above the noise, once a second on
  // average, laid over a recording at +10 dB and at 0 dB.
  for (const double snr : {10.0, 0.0}) {
    RecordingSpec s = spec(snr, 20, 650, 8000, 26);
    Recording recording = generate_recording(s);
    std::mt19937 random(7);
    std::exponential_distribution<double> apart(1.0);
    std::uniform_real_distribution<double> length_ms(1, 20), level_db(20, 30);
    std::normal_distribution<double> gauss(0, 1);
    // The noise's power a sample: the recording's in its first 1.5 s, before
    // the first transmission.
    double noise = 0;
    const auto quiet = static_cast<std::size_t>(1.4 * recording.sample_rate);
    for (std::size_t i = 0; i < quiet; ++i)
      noise += recording.samples[i] * recording.samples[i];
    const double rms = std::sqrt(noise / static_cast<double>(quiet));
    for (double t = apart(random); t * recording.sample_rate < recording.samples.size();
         t += apart(random)) {
      const auto first = static_cast<std::size_t>(t * recording.sample_rate);
      const auto count =
          static_cast<std::size_t>(length_ms(random) * recording.sample_rate / 1000);
      const double amplitude = rms * std::pow(10, level_db(random) / 20);
      for (std::size_t i = first; i < std::min(first + count, recording.samples.size());
           ++i)
        recording.samples[i] += static_cast<float>(amplitude * gauss(random));
    }
    const Heard heard = listen_to(recording);
    // Every frame written was sent; one that a burst hit where it decides
    // a character (a dot more or less) may be left unsure, heard all the
    // same.
    const std::vector<std::string> sent = frames_sent(recording);
    for (const std::string& f : heard.frames)
      EXPECT_NE(std::find(sent.begin(), sent.end(), f), sent.end())
          << snr << " dB: " << f;
    EXPECT_GE(heard.frames.size() + 1, sent.size()) << snr << " dB";
    for (const std::string& f : sent) {
      const bool heard_it =
          std::find(heard.frames.begin(), heard.frames.end(), f) != heard.frames.end() ||
          std::ranges::any_of(heard.unsure, [&](const std::string& line) {
            return line.find('"' + f + '"') != std::string::npos;
          });
      EXPECT_TRUE(heard_it) << snr << " dB: " << f;
    }
    std::vector<std::string> words;
    for (const Sent& sent : recording.sent) {
      if (!sent.frame) words.push_back(sent.text);
    }
    for (const std::string& line : heard.words) {
      std::istringstream in(line);
      for (std::string word; in >> word;)
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end())
            << snr << " dB: " << word;
    }
  }
}

using test::constant;
using test::keyed_steps;
using test::kRate;
using test::kSamplesPerStep;

// Key-down in runs of `run` steps, every other run.
auto every_other(int run) {
  return [run](int t) { return (t / run) % 2 == 0; };
}

std::vector<StepRange> key_down(int count, int run) {
  std::vector<StepRange> marks;
  for (int t = 0; t < count; t += 2 * run) marks.push_back({t, std::min(count, t + run)});
  return marks;
}

// The likelihood's Bessel function is worked out by polynomials: against the
// standard library's over its whole range (arguments 0 to 30, beyond which
// the asymptotic form stands), within 1e-6.
TEST(MarkEvidence, TheLikelihoodAsTheStandardLibrarysBesselFunctionGivesIt) {
  constexpr int kSamples = 8;
  constexpr double kNoise = 1, kTone = 1;
  const double amplitude = std::sqrt(0.6 * kTone);  // the tone taken for 60 % of it
  for (double x = 0; x < 30; x += 0.001) {
    // |2 A sum / N| = x
    const double sum = x * kNoise / (2 * amplitude);
    const double plain =
        -amplitude * amplitude * kSamples / kNoise + std::log(std::cyl_bessel_i(0.0, x));
    ASSERT_NEAR(mark_evidence(sum, kSamples, kNoise, kTone), plain, 1e-6) << x;
  }
}

TEST(MarkEvidence, GuidedByAReadingTakesTheToneLevelOfTheMarksNearby) {
  // Full strength, then faded to half the amplitude (a quarter the power).
  const auto steps = keyed_steps(
      400, every_other(4), [](int t) { return t < 200 ? 1.0 : 0.5; }, constant(0));
  MarkEvidence evidence(steps, kSamplesPerStep, kRate);
  const double before = evidence.tone_near(296, 300);
  EXPECT_DOUBLE_EQ(before, evidence.tone_near(96, 100));
  evidence.guide(key_down(400, 4));
  const double strong = evidence.tone_near(96, 100);
  const double faded = evidence.tone_near(296, 300);
  EXPECT_NEAR(faded / strong, 0.25, 0.01);
  // As it measures, not taken for less: a level taken for less makes a
  // mark where the key was up cheaper, and a rival that fills a gap with
  // one likelier than it is.
  EXPECT_NEAR(strong, 1.0, 0.01);
  EXPECT_NEAR(faded, 0.25, 0.01);
  // The faded mark counts as one for what it is, not against a level it
  // never had.
  EXPECT_GT(evidence.mark(296, 300), 0);
  EXPECT_GT(evidence.mark(296, 300),
            MarkEvidence(steps, kSamplesPerStep, kRate).mark(296, 300));
}

TEST(MarkEvidence, JudgesThePartsOfAMarkByTheLevelTheWholeIsJudgedBy) {
  // A dash in a fade, at 55 % of the amplitude of the dots either side. Its
  // parts are judged by the level of the marks around the dash, as the
  // whole dash is, not by the rest of the dash: else two parts with a step
  // between them would fit better than the dash, and a dash in a fade
  // would be heard as two dots.
  const std::vector<StepRange> marks{{20, 24}, {30, 42}, {48, 52}};
  const auto steps = keyed_steps(
      80,
      [](int t) {
        return (t >= 20 && t < 24) || (t >= 30 && t < 42) || (t >= 48 && t < 52);
      },
      [](int t) { return t >= 30 && t < 42 ? 0.55 : 1.0; }, constant(0), 0.05f);
  MarkEvidence evidence(steps, kSamplesPerStep, kRate);
  evidence.guide(marks);
  EXPECT_DOUBLE_EQ(evidence.tone_near(30, 35), evidence.tone_near(30, 42));
  EXPECT_GT(evidence.mark(30, 42), evidence.mark(30, 35) + evidence.mark(36, 42));
}

TEST(MarkEvidence, TakesTheToneLevelOnTheSamplesHeard) {
  // Some of the marks' steps with half their samples silenced or clicked
  // (left out of the step's sum): the level of the marks nearby is the
  // tone's all the same, not a share of it.
  const auto clean = keyed_steps(400, every_other(4), constant(1), constant(0));
  std::vector<KeyingEvidence::Step> marked = clean;
  constexpr int kLeftOut = kSamplesPerStep / 2;
  for (std::size_t t = 0; t < marked.size(); t += 3) {
    marked[t].sum *= static_cast<float>(kSamplesPerStep - kLeftOut) / kSamplesPerStep;
    marked[t].blanked = kLeftOut;
  }
  MarkEvidence heard(clean, kSamplesPerStep, kRate);
  MarkEvidence with_marks(marked, kSamplesPerStep, kRate);
  heard.guide(key_down(400, 4));
  with_marks.guide(key_down(400, 4));
  for (const int t : {96, 200, 296})
    EXPECT_NEAR(with_marks.tone_near(t, t + 4), heard.tone_near(t, t + 4),
                1e-3 * heard.tone_near(t, t + 4))
        << t;
}

TEST(MarkEvidence, UndoesTheWobbleOfTheToneTracking) {
  // The tracking jumps 3 Hz off now and then (to a noise peak beside the
  // tone) while the tone never moved: without smoothing, a long mark's
  // steps would add up out of phase.
  const auto wobbling = keyed_steps(400, every_other(40), constant(1),
                                    [](int t) { return t % 20 < 5 ? 3.0 : 0.0; });
  const auto steady = keyed_steps(400, every_other(40), constant(1), constant(0));
  const double ideal = MarkEvidence(steady, kSamplesPerStep, kRate).mark(160, 200);
  EXPECT_NEAR(MarkEvidence(wobbling, kSamplesPerStep, kRate).mark(160, 200), ideal,
              0.05 * ideal);
}

TEST(MarkEvidence, JudgesByEnergyAloneAToneWhosePhaseRestartsInAPattern) {
  // A keyer that starts its sine afresh on every element, at a tone whose
  // phase then turns by half a cycle from a dot's start to the next mark's
  // and by whole cycles from a dash's: "0" and "7" agree on the phase in
  // all but the pairs after their dots, and the dots would be judged
  // against the phase of their neighbours.
  const std::string units = test::morse_units("07", 2, 2);
  std::vector<double> phase(units.size(), 0);
  std::vector<StepRange> marks;
  double turn = 0;
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (units[u] == '1' && (u == 0 || units[u - 1] == '0')) {
      if (!marks.empty() && marks.back().end - marks.back().first == test::kStepsPerUnit)
        turn += std::numbers::pi;
      marks.push_back({static_cast<int>(u) * test::kStepsPerUnit, 0});
    }
    if (units[u] == '1') marks.back().end = static_cast<int>(u + 1) * test::kStepsPerUnit;
    phase[u] = turn;
  }
  std::vector<KeyingEvidence::Step> steps = test::unit_steps(units);
  for (std::size_t t = 0; t < steps.size(); ++t)
    steps[t].sum *= std::polar(1.0f, static_cast<float>(phase[t / test::kStepsPerUnit]));
  MarkEvidence evidence(steps, kSamplesPerStep, kRate);
  evidence.guide(marks);
  for (const StepRange& m : marks) EXPECT_GT(evidence.mark(m.first, m.end), 0) << m.first;
}

TEST(MorseViterbi, HearsTwoCharactersOnlyWhereNoOneCharacterFitsBoth) {
  // "6" (-....) and "D E" (-.. .) last equally long and differ in one unit;
  // at four steps a unit, '1' a unit of key-down.
  auto keyed = [](std::string_view units) {
    return keyed_steps(
        4 * static_cast<int>(units.size()),
        [units](int t) { return units[t / 4] == '1'; }, constant(1), constant(0));
  };
  const auto six = keyed("11101010101000");
  const auto d_e = keyed("11101010001000");
  const MorseViterbi hex("0123456789ABCDEF", 4);
  const MorseViterbi::Character d{'D', 0, 28}, e{'E', 40, 44};
  EXPECT_LT(hex.pair_margin(MarkEvidence(six, kSamplesPerStep, kRate), d, e), 0);
  EXPECT_GT(hex.pair_margin(MarkEvidence(d_e, kSamplesPerStep, kRate), d, e), 0);
}

}  // namespace
}  // namespace cw::listen
