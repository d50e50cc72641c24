// The listener on what a receiver hears besides the generator's own tone:
// keyers that start their sine afresh on every element, Farnsworth spacing,
// slow key edges, a steady carrier beside the tone, fast fading. The
// recordings are keyed here, from the text sent, with white noise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "keyed_steps.hpp"
#include "listen/keying_evidence.hpp"
#include "listen/listener.hpp"
#include "listen/morse_code.hpp"
#include "listen/morse_viterbi.hpp"
#include "listen/tone_search.hpp"

namespace cw::listen {
namespace {

constexpr int kRate = 8000;

struct Keying {
  double wpm = 20;
  // Farnsworth: the characters at `wpm`, the gaps between them stretched so
  // that the text goes at this speed (0: as fast as the characters).
  double effective_wpm = 0;
  double tone_hz = 611.3;  // off the grid of whole cycles a unit
  bool phase_restarts = true;
  double edge_seconds = 0.005;  // rise and fall, raised cosine
  double snr_db = 10;           // the tone's power against the noise's in 2500 Hz
  double carrier_hz = 0;        // a steady line beside the tone (0: none)
  double carrier_db = -6;       // its power against the tone's
  double fade_db = 0;           // fading this deep, with this period
  double fade_seconds = 4;
  double pause_seconds = 3;  // before each text and after the last
  std::uint64_t seed = 1;
};

// `texts` keyed one after another, a pause before each and after the last.
std::vector<float> key(const Keying& k, const std::vector<std::string>& texts) {
  const double unit = kDotSecondsTimesWpm / k.wpm;
  // Farnsworth's gap unit: the standard word of 50 units holds 19 units of
  // gaps between its characters and words.
  const double gap_unit =
      k.effective_wpm > 0 ? (50 * kDotSecondsTimesWpm / k.effective_wpm - 31 * unit) / 19
                          : unit;
  std::vector<double> signal;
  auto silence = [&](double seconds) {
    signal.resize(signal.size() + static_cast<std::size_t>(seconds * kRate), 0.0);
  };
  auto mark = [&](double seconds) {
    const std::size_t start = signal.size();
    const auto n = static_cast<std::size_t>(seconds * kRate);
    const auto edge = static_cast<std::size_t>(k.edge_seconds * kRate);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t t = k.phase_restarts ? i : start + i;
      double shape = 1;
      const std::size_t from_end = n - 1 - i;
      if (i < edge) shape = 0.5 - 0.5 * std::cos(std::numbers::pi * i / edge);
      if (from_end < edge)
        shape = 0.5 - 0.5 * std::cos(std::numbers::pi * from_end / edge);
      signal.push_back(shape * std::sin(2 * std::numbers::pi * k.tone_hz * t / kRate));
    }
  };
  for (const std::string& text : texts) {
    silence(k.pause_seconds);
    for (std::size_t c = 0; c < text.size(); ++c) {
      if (text[c] == ' ') {
        silence((kWordGapUnits - kCharacterGapUnits) * gap_unit);
        continue;
      }
      // A word gap is the blank's share and a character gap.
      if (c > 0) silence(kCharacterGapUnits * gap_unit);
      const std::string_view pattern = morse_pattern(text[c]);
      for (std::size_t e = 0; e < pattern.size(); ++e) {
        if (e > 0) silence(kElementGapUnits * unit);
        mark((pattern[e] == '-' ? kDashUnits : 1) * unit);
      }
    }
  }
  silence(k.pause_seconds);

  std::mt19937_64 random(k.seed);
  // A keyed sine of amplitude 1 has power 1/2; the noise's over the whole
  // band is what that is in 2500 Hz, times the band over 2500 Hz.
  const double noise_power = 0.5 / std::pow(10, k.snr_db / 10) * (kRate / 2.0) / 2500;
  std::normal_distribution<double> noise(0, std::sqrt(noise_power));
  const double carrier = std::sqrt(std::pow(10, k.carrier_db / 10));
  std::vector<float> samples(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double s = signal[i];
    if (k.fade_db > 0) {
      const double db =
          -k.fade_db * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / k.fade_seconds));
      s *= std::pow(10, db / 20);
    }
    if (k.carrier_hz > 0)
      s += carrier * std::sin(2 * std::numbers::pi * (k.tone_hz + k.carrier_hz) * t + 1);
    samples[i] = static_cast<float>(0.2 * (s + noise(random)));
  }
  return samples;
}

struct Heard {
  std::vector<std::string> frames;  // the frame lines' frames
  std::vector<std::string> words;   // the other lines but "#" ones, without their time
  std::vector<std::string> unsure;  // what the "#" lines say was heard
  double wpm = 0;
};

Heard listen(const std::vector<float>& samples) {
  Heard heard;
  Listener listener(kRate, ListenOptions{}, [&](const std::string& line) {
    if (line.starts_with("#")) {
      const std::size_t open = line.find('"');
      heard.unsure.push_back(line.substr(open + 1, line.find('"', open + 1) - open - 1));
      return;
    }
    (line.size() == 57 ? heard.frames : heard.words).push_back(line.substr(11));
  });
  for (std::size_t start = 0; start < samples.size(); start += 1000) {
    listener.push(
        {samples.data() + start, std::min<std::size_t>(1000, samples.size() - start)});
  }
  listener.finish();
  heard.wpm = listener.wpm();
  return heard;
}

const std::vector<std::string> kFrames = {
    "024283FEFC63F0CD0E873A0000C6D07EF7B77E90D3593A",
    "02D699FC1F7CD5BB2E35CBF0F19C557067CBBE80C46D1F",
};

struct Case {
  const char* name;
  Keying keying;
  std::size_t frames = kFrames.size();  // how many of kFrames are sent
  // Too weak for every frame to be sure: each is heard exactly, as a frame
  // line or as a "#" line.
  bool weak = false;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

Keying keying(void (*change)(Keying&)) {
  Keying k;
  change(k);
  return k;
}

const Case kCases[] = {
    {"PhaseRestartingAtEveryElement", Keying{}},
    {"PhaseRestartingWeak", keying([](Keying& k) { k.snr_db = -3; }), kFrames.size(),
     true},
    // A whole number of hertz: the restarts turn the phase by the same
    // 0.24 of a cycle a unit, and neighbouring marks half agree.
    {"PhaseRestartingInAPattern", keying([](Keying& k) { k.tone_hz = 504; })},
    // The ends of the speeds beacons key at; slow key edges smear the
    // moments the keying changes.
    {"Slow10Wpm", keying([](Keying& k) { k.wpm = 10; }), 1},
    {"Fast40Wpm", keying([](Keying& k) { k.wpm = 40; })},
    // Edges of a third of a dot, the slowest a keyer of 20 WPM makes.
    {"SlowKeyEdges", keying([](Keying& k) { k.edge_seconds = 0.02; })},
    // Characters at 20 WPM, the gaps between them as at 10 WPM: a
    // character gap of 11 units, longer than the pause that ends a stretch
    // of unstretched keying.
    {"FarnsworthSpacing", keying([](Keying& k) { k.effective_wpm = 10; })},
    // A carrier that never keys, 6 dB below the tone and near it.
    {"SteadyCarrierNearTheTone", keying([](Keying& k) { k.carrier_hz = 47; })},
    {"SteadyCarrierBelowTheToneWeak", keying([](Keying& k) {
       k.carrier_hz = -93;
       k.snr_db = 0;
     })},
    // A spinning satellite's fading, 8 dB deep every 4 s, and 10 dB every 3.
    {"FastFading", keying([](Keying& k) { k.fade_db = 8; })},
    {"FasterDeeperFading", keying([](Keying& k) {
       k.fade_db = 10;
       k.fade_seconds = 3;
     })},
    {"FarnsworthSpacingWeak", keying([](Keying& k) {
       k.effective_wpm = 12;
       k.snr_db = -3;
     }),
     kFrames.size(), true},
};

class ListenerOnReceiverAudio : public testing::TestWithParam<Case> {};

TEST_P(ListenerOnReceiverAudio, CopiesEveryFrameAndWritesNoOther) {
  const Keying& k = GetParam().keying;
  const std::vector<std::string> frames(kFrames.begin(),
                                        kFrames.begin() + GetParam().frames);
  std::vector<std::string> texts;
  for (const std::string& frame : frames) texts.push_back("DE JA1XYZ " + frame);
  const Heard heard = listen(key(k, texts));
  EXPECT_NEAR(heard.wpm, k.wpm, 1);
  if (GetParam().weak) {
    for (const std::string& frame : heard.frames)
      EXPECT_NE(std::find(frames.begin(), frames.end(), frame), frames.end()) << frame;
    std::vector<std::string> exact = heard.frames;
    exact.insert(exact.end(), heard.unsure.begin(), heard.unsure.end());
    for (const std::string& frame : frames)
      EXPECT_NE(std::find(exact.begin(), exact.end(), frame), exact.end()) << frame;
  } else {
    EXPECT_EQ(heard.frames, frames);
  }
  // Words not sure go out as "#" lines: what is written is what was sent.
  for (const std::string& line : heard.words)
    EXPECT_TRUE(line == "DE JA1XYZ" || line == "DE" || line == "JA1XYZ") << line;
}

INSTANTIATE_TEST_SUITE_P(Keyings, ListenerOnReceiverAudio, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

TEST(ListenerOnReceiverAudio, FindsTheSpeedOfWeakKeyingWithSlowEdges) {
  // Edges of 20 ms smear the moments the keying changes; in noise the
  // strongest lines of their rhythm lay at half the unit's rate.
  Keying k;
  k.edge_seconds = 0.02;
  k.snr_db = -5;
  const Heard heard = listen(key(k, {"DE JA1XYZ " + kFrames[0]}));
  EXPECT_NEAR(heard.wpm, k.wpm, 1);
  // Heard exactly, as a frame line or as a "#" line.
  std::vector<std::string> exact = heard.frames;
  exact.insert(exact.end(), heard.unsure.begin(), heard.unsure.end());
  EXPECT_NE(std::find(exact.begin(), exact.end(), kFrames[0]), exact.end());
}

TEST(ListenerOnReceiverAudio, FindsTheSpeedOfKeyingBrokenUpByNoise) {
  // Weak and fading: noise breaks the marks up, and their lengths, which
  // then fit every speed badly, must not overrule the keying's rhythm.
  for (const std::uint64_t seed : {2, 3, 4}) {
    Keying k;
    k.snr_db = -7;
    k.fade_db = 6;
    k.fade_seconds = 20;
    k.seed = seed;
    EXPECT_NEAR(listen(key(k, {"DE JA1XYZ " + kFrames[0]})).wpm, k.wpm, 1) << seed;
  }
}

TEST(ListenerOnReceiverAudio, FindsTheSpeedOfFastKeyingBetweenPauses) {
  // A contest station's calls, fast and short between pauses, and callers
  // slower beside it in the pauses: the rhythm's lines lay at half the
  // speed or less (the pauses, the calls' own rhythm, the callers'), or
  // beyond the rates the rhythm is looked for at; the marks still begin on
  // the grid of the unit. In noise, their pairs scatter as widely as
  // chance's, but most stay on the grid.
  const std::vector<std::string> calls = {
      "CQ JA1XYZ TEST", "DL2ABC 5NN 14", "TU JA1XYZ TEST", "F5XYZ 5NN 15",
      "TU JA1XYZ TEST", "OK1AB 5NN 16",  "TU JA1XYZ TEST"};
  struct Fast {
    double wpm;
    double snr_db;
    bool callers;
  };
  for (const Fast& f :
       {Fast{40, 10, false}, Fast{45, 10, false}, Fast{50, 10, true}, Fast{60, 10, false},
        Fast{60, 10, true}, Fast{45, 0, false}, Fast{55, 0, true}, Fast{50, -3, false}}) {
    Keying k;
    k.wpm = f.wpm;
    k.snr_db = f.snr_db;
    k.pause_seconds = 1.43;
    std::vector<float> samples = key(k, calls);
    if (f.callers) {
      Keying caller;
      caller.wpm = 25;
      caller.tone_hz = 853.7;
      caller.snr_db = 30;
      const std::vector<float> beside = key(caller, {"DL2ABC", "F5XYZ", "OK1AB"});
      for (std::size_t i = 0; i < samples.size() && i < beside.size(); ++i)
        samples[i] += 0.5f * beside[i];
    }
    EXPECT_NEAR(listen(samples).wpm, f.wpm, 0.1 * f.wpm)
        << f.wpm << " WPM at " << f.snr_db << " dB" << (f.callers ? " with callers" : "");
  }
}

TEST(ToneSearch, FindsTheKeyedToneBesideAStrongerSteadyCarrier) {
  // A carrier 300 Hz above the tone and 3 dB stronger, which never keys.
  Keying k;
  k.carrier_hz = 300;
  k.carrier_db = 3;
  const std::vector<float> samples = key(k, {"DE JA1XYZ " + kFrames[0]});
  const Tone tone =
      find_tone({samples.data(), 20 * static_cast<std::size_t>(kRate)}, kRate);
  EXPECT_NEAR(tone.hz, k.tone_hz, 2);
}

TEST(KeyingEvidence, MarksTheStepsWhereTheAudioWasLost) {
  // Baseband at 500 Hz, windows of 32 samples a step every 8: noise, with
  // the audio lost (zeros) over samples [2500, 2750).
  std::mt19937_64 random(3);
  std::normal_distribution<float> noise(0, 0.1f);
  std::vector<std::complex<float>> samples(5000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (i < 2500 || i >= 2750) samples[i] = {noise(random), noise(random)};
  KeyingEvidence evidence(32, 8, 500);
  std::vector<KeyingEvidence::Step> steps;
  evidence.push(samples, steps);
  evidence.finish(steps);
  for (std::size_t t = 0; t < steps.size(); ++t) {
    // Lost where the whole window lies in the gap, never where it holds
    // audio.
    const bool in_gap = t * 8 >= 2500 && t * 8 + 32 <= 2750;
    const bool touches_gap = t * 8 + 32 > 2500 && t * 8 < 2750;
    if (in_gap) {
      EXPECT_TRUE(steps[t].lost) << t;
    } else if (!touches_gap) {
      EXPECT_FALSE(steps[t].lost) << t;
    }
  }
}

TEST(KeyingEvidence, StepsSilencedAreLostOnlyWhereTheyCouldHideAnElement) {
  // Baseband at 500 Hz, a unit of 32 samples, a step every 8: a tone keyed a
  // unit on, a unit off, in noise; the blanker silenced runs of samples, or
  // a neighbour's key clicks reached them.
  constexpr int kWindow = 32;
  constexpr int kHop = kWindow / 4;
  struct Run {
    int first, count;  // the samples marked
    std::uint8_t mark;
  };
  struct Case {
    std::vector<Run> runs;
    bool lost;  // whether a step of them is audio lost
  } const cases[] = {
      // Two steps whole and a part of a third: half a unit and more, but
      // every element and gap is partly heard.
      {{{800, 23, kSilencedSample}}, false},
      {{{803, 22, kSilencedSample}}, false},
      // Three steps whole, three quarters of a unit.
      {{{800, 24, kSilencedSample}}, true},
      {{{797, 30, kSilencedSample}}, true},
      // Clicks are never audio lost, however long: the keying goes on
      // beside them.
      {{{800, 40, kClickedSample}}, false},
      // Nor a window they empty with a short silence in it.
      {{{780, 20, kClickedSample}, {800, 15, kSilencedSample}, {815, 20, kClickedSample}},
       false},
  };
  for (const Case& c : cases) {
    std::mt19937_64 random(9);
    std::normal_distribution<float> noise(0, 0.1f);
    std::vector<std::complex<float>> samples;
    std::vector<std::uint8_t> marks;
    int marked = 0;
    for (int i = 0; i < 2000; ++i) {
      std::uint8_t mark = 0;
      for (const Run& r : c.runs)
        if (i >= r.first && i < r.first + r.count) mark = r.mark;
      marked += mark != 0 ? 1 : 0;
      std::complex<float> s(noise(random), noise(random));
      if ((i / kWindow) % 2 == 0) s += 1.0f;
      // Only the blanker's silence is silent in the baseband.
      samples.push_back(mark == kSilencedSample ? 0.0f : s);
      marks.push_back(mark);
    }
    KeyingEvidence evidence(kWindow, kHop, 500);
    std::vector<KeyingEvidence::Step> steps;
    evidence.push(samples, steps, marks);
    evidence.finish(steps);
    int lost = 0, blanked = 0;
    for (const KeyingEvidence::Step& step : steps) {
      lost += step.lost ? 1 : 0;
      blanked += step.blanked;
    }
    const std::string name =
        std::to_string(c.runs[0].first) + " +" + std::to_string(marked);
    EXPECT_EQ(lost > 0, c.lost) << name;
    // Each marked sample judged on the others alone.
    EXPECT_EQ(blanked, marked) << name;
  }
}

TEST(MarkEvidence, JudgesAMarkOnTheSamplesHeard) {
  // A mark of four steps, one of them silenced by the blanker, is as likely
  // one as the three heard alone.
  const auto clean = [](int count) {
    return test::keyed_steps(
        count, [](int) { return true; }, test::constant(1), test::constant(0), 0.05f);
  };
  std::vector<KeyingEvidence::Step> four = clean(12);
  four[5].sum = 0;
  four[5].blanked = test::kSamplesPerStep;
  const std::vector<KeyingEvidence::Step> three = clean(12);
  const MarkEvidence with_silence(four, test::kSamplesPerStep, test::kRate);
  const MarkEvidence heard(three, test::kSamplesPerStep, test::kRate);
  EXPECT_NEAR(with_silence.mark(4, 8), heard.mark(4, 7), 1e-6 * heard.mark(4, 7));
  // A step silenced whole tells nothing either way.
  EXPECT_EQ(with_silence.mark(5, 6), 0);
}

TEST(MarkEvidence, ARunSilencedWholeIsLostFromItsFirstStep) {
  // Three steps silenced whole, known for lost at the last (where the run
  // grew long enough to hide an element); a step silenced in part before
  // them, heard in part.
  auto steps = test::keyed_steps(
      12, [](int) { return false; }, test::constant(1), test::constant(0), 0.05f);
  steps[4].blanked = test::kSamplesPerStep / 2;
  for (int t = 5; t < 8; ++t) steps[t].blanked = test::kSamplesPerStep;
  steps[7].lost = true;
  const MarkEvidence evidence(steps, test::kSamplesPerStep, test::kRate);
  EXPECT_EQ(evidence.lost(5, 6), 1);
  EXPECT_EQ(evidence.lost(0, 12), 3);
  EXPECT_EQ(evidence.lost(4, 5), 0);
}

TEST(MarkEvidence, JudgesNeighbouringMarksOnOneScale) {
  // A dot, a unit's gap and a dash of a clean tone, 4 steps a unit, the
  // noise's level a third higher from step 52 on (worked out again as a
  // strong tone's key clicks came in). Judged apart, the two marks are
  // likelier than one mark over both and the silent gap between them,
  // though the one mark's middle lies before the rise and the dash's
  // after it.
  std::vector<KeyingEvidence::Step> steps;
  for (int t = 0; t < 100; ++t) {
    const bool down = (t >= 40 && t < 44) || (t >= 48 && t < 60);
    steps.push_back({down ? 8.0f : 0.1f, t < 52 ? 1e-3f : 1.33e-3f, 1.0f, 0.0f, 0.0f});
  }
  const MarkEvidence evidence(steps, test::kSamplesPerStep, test::kRate);
  EXPECT_GT(evidence.mark(40, 44) + evidence.mark(48, 60), evidence.mark(40, 60));
}

TEST(FrameReader, ACharacterABurstTouchedCarriesItsDoubt) {
  // A B (-...) of a clean tone, 4 steps a unit; a unit after its last dot,
  // a burst: a step silenced whole and the next one a quarter silenced,
  // whose other samples hold the burst's tail at a tone's level. Heard as
  // a 6 (-....), it may as well be the B: the step the burst touched tells
  // nothing. Without the burst, the B is sure.
  const auto b_with = [](bool burst) {
    std::vector<KeyingEvidence::Step> steps;
    for (int t = 0; t < 80; ++t) {
      const bool down = (t >= 8 && t < 20) || (t >= 24 && t < 28) ||
                        (t >= 32 && t < 36) || (t >= 40 && t < 44);
      steps.push_back({down ? 8.0f : 0.1f, 1e-3f, 1.0f, 0.0f, 0.0f});
    }
    if (burst) {
      steps[48] = {0.0f, 1e-3f, 1.0f, 0.0f, 0.0f, false, test::kSamplesPerStep};
      steps[49] = {6.0f, 1e-3f, 1.0f, 0.0f, 0.0f, false, 2};
    }
    return steps;
  };
  const MorseViterbi hex("0123456789ABCDEF", 4);
  const std::vector<KeyingEvidence::Step> burst = b_with(true);
  const MarkEvidence touched(burst, test::kSamplesPerStep, test::kRate);
  const MorseViterbi::Character six[] = {{'6', 8, 50}};
  EXPECT_GT(FrameReader::confidence(hex, touched, six, 4).wrong, 0.01);
  const std::vector<KeyingEvidence::Step> clean = b_with(false);
  const MarkEvidence whole(clean, test::kSamplesPerStep, test::kRate);
  const MorseViterbi::Character b[] = {{'B', 8, 44}};
  EXPECT_LT(FrameReader::confidence(hex, whole, b, 4).wrong, 1e-6);
}

TEST(FrameReader, AHoleABurstLeftInAMarkCarriesItsDoubt) {
  // A C (-.-.) of a clean tone, 4 steps a unit; a burst in the middle of its
  // second dash, its tail left on the steps it touched, where it cancelled
  // the tone. Heard as a 6 (-....), it may as well be the C: the steps the
  // burst touched tell nothing. Steps touched in a gap, with tone on one
  // side only, tell their silence as before: a C keyed so is sure.
  const auto c_with = [](int from, int end) {
    std::vector<KeyingEvidence::Step> steps;
    for (int t = 0; t < 80; ++t) {
      const bool down = (t >= 8 && t < 20) || (t >= 24 && t < 28) ||
                        (t >= 32 && t < 44) || (t >= 48 && t < 52);
      const bool touched = t >= from && t < end;
      steps.push_back({down && !touched ? 8.0f : 0.1f, 1e-3f, 1.0f, 0.0f, 0.0f, false,
                       touched ? 2 : 0});
    }
    return steps;
  };
  const MorseViterbi hex("0123456789ABCDEF", 4);
  const auto confidence = [&](const std::vector<KeyingEvidence::Step>& steps, char c) {
    const MorseViterbi::Character heard[] = {{c, 8, 52}};
    return FrameReader::confidence(
        hex, MarkEvidence(steps, test::kSamplesPerStep, test::kRate), heard, 4);
  };
  EXPECT_GT(confidence(c_with(36, 40), '6').wrong, 0.01);
  EXPECT_LT(confidence(c_with(20, 23), 'C').wrong, 1e-6);
}

TEST(KeyingEvidence, FindsASteadyLineAndNotTheKeyedTone) {
  // Baseband at 500 Hz, a unit of 60 ms: the tone keyed a unit on, a unit
  // off, at 0 Hz; a steady line 37 Hz above it, as strong; noise.
  constexpr double kBasebandRate = 500;
  constexpr int kWindow = 32;
  constexpr int kHop = kWindow / 4;
  std::mt19937_64 random(7);
  std::normal_distribution<float> noise(0, 0.1f);
  for (const bool with_line : {false, true}) {
    KeyingEvidence evidence(kWindow, kHop, kBasebandRate);
    std::vector<std::complex<float>> samples;
    for (int i = 0; i < 10 * static_cast<int>(kBasebandRate); ++i) {
      std::complex<float> s(noise(random), noise(random));
      if ((i / kWindow) % 2 == 0) s += 1.0f;
      if (with_line)
        s += std::polar(
            1.0f, static_cast<float>(2 * std::numbers::pi * 37 * i / kBasebandRate));
      samples.push_back(s);
    }
    std::vector<KeyingEvidence::Step> steps;
    evidence.push(samples, steps);
    const std::vector<double> lines = evidence.line_hz();
    if (!with_line) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines.front(), 37, 0.05);
    // Taken out: the steps of key-up hold noise alone, as without the line.
    double up = 0;
    int count = 0;
    for (std::size_t t = steps.size() / 2; t < steps.size(); ++t) {
      // Steps whose samples lie in a unit of key-up.
      if ((t * kHop / kWindow) % 2 == 1) {
        up += std::norm(steps[t].sum);
        ++count;
      }
    }
    // A step sums kHop samples of noise of power 0.02.
    EXPECT_LT(up / count, 2 * 0.02 * kHop);
    // A line that stops is let go.
    for (std::complex<float>& s : samples) s = {noise(random), noise(random)};
    evidence.push(samples, steps);
    EXPECT_TRUE(evidence.line_hz().empty());
  }
}

TEST(MorseViterbi, AMarkCutShortOrAudioLostLeavesItsCharacterUnsure) {
  // Evidence steps of a clean tone at 4 steps a unit, as the tone tracking
  // gives them: a step sums 8 samples of a tone of power 1 a sample, in
  // noise of 1e-3 (key-up a sum of 0.1, what noise leaves). `units`: '1' a
  // unit of key-down; a unit of pause either side; key-up over steps
  // [cut_first, cut_end); the audio lost over steps [lost_first, lost_end).
  auto evidence_of = [](std::string_view units, int cut_first, int cut_end,
                        int lost_first = 0, int lost_end = 0) {
    std::string keyed(1, '0');
    keyed.append(units);
    keyed.push_back('0');
    std::vector<KeyingEvidence::Step> steps;
    for (int t = 0; t < 4 * static_cast<int>(keyed.size()); ++t) {
      const bool down = keyed[t / 4] == '1' && (t < cut_first || t >= cut_end);
      const bool lost = t >= lost_first && t < lost_end;
      steps.push_back({down ? 8.0f : 0.1f, 1e-3f, 1.0f, 0.0f, 0.0f, lost});
    }
    return steps;
  };
  const MorseViterbi hex("0123456789ABCDEF", 4);
  // A 6 (-....) keyed cleanly; a 7 (--...) whose second dash lost its first
  // 2.5 units to a fade, which looks like a 6 with a long first gap and a
  // short dot; the 6 again, the audio lost for two steps between its dots.
  const auto six = evidence_of("11101010101", 0, 0);
  const auto cut_seven = evidence_of("1110111010101", 20, 30);
  const auto six_lost = evidence_of("11101010101", 0, 0, 25, 27);
  const MarkEvidence clean(six, 8, 500);
  const MarkEvidence cut(cut_seven, 8, 500);
  const MarkEvidence lost(six_lost, 8, 500);
  EXPECT_GT(hex.margin(clean, {'6', 4, 48}, {0, clean.steps()}), 10);
  EXPECT_LT(hex.margin(cut, {'6', 4, 56}, {0, cut.steps()}), 5);
  // Lost audio is no margin, but a veto of the verdict, which is told the
  // steps lost where the character was weighed.
  const MorseViterbi::Character six_heard[] = {{'6', 4, 48}};
  EXPECT_GT(hex.margin(lost, six_heard[0], {0, lost.steps()}), 10);
  EXPECT_EQ(FrameReader::confidence(hex, lost, six_heard, 4).lost, 2);
  EXPECT_EQ(FrameReader::confidence(hex, clean, six_heard, 4).lost, 0);
}

}  // namespace
}  // namespace cw::listen
