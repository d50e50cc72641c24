// The rules that turn a stretch of keying into log lines, on made-up
// evidence: clean keying of a text, so that what is heard is known, and
// every line's fate follows from the rules alone.

#include "listen/frame_reader.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "keyed_steps.hpp"

namespace cw::listen {
namespace {

using test::kRate;
using test::kSamplesPerStep;
using test::kStepsPerUnit;
using test::morse_units;
using test::unit_steps;

// The bound lines are judged by; and a margin by which a character stands
// clear of its rivals.
constexpr double kSure = kDefaultSureBound;
constexpr double kClear = 5;
// A pause that ends a stretch, as the listener hears one.
constexpr int kPauseUnits = 10;

// 46 hexadecimal characters, with another mode code than the normal one.
constexpr const char* kFrame03 = "030001E240A501020304050E7401F409C4FF3800008000";

struct Line {
  std::string text;
  bool frame;
  bool sure;
  friend bool operator==(const Line&, const Line&) = default;
  friend void PrintTo(const Line& l, std::ostream* out) {
    *out << (l.sure ? "" : "# ") << (l.frame ? "frame " : "words ") << l.text;
  }
};

struct ReadCase {
  const char* name;
  std::string keyed;  // the text keyed, words parted by blanks
  int silence_after;  // units of silence after its last mark
  bool ends_in_pause;
  std::vector<Line> lines;
  friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

// The lines read from keying of `units` (as morse_units gives them), a
// pause before them.
std::vector<Line> read_units(const std::string& units, bool ends_in_pause = true) {
  const auto steps = unit_steps(units);
  const FrameReader reader(kStepsPerUnit, kStepsPerUnit, kSure);
  std::vector<Line> lines;
  for (const HeardLine& h :
       reader.read(steps, kSamplesPerStep, kRate, {true, ends_in_pause}))
    lines.push_back({h.text, h.frame, h.sure});
  return lines;
}

std::vector<Line> read(const std::string& keyed, int silence_after, bool ends_in_pause) {
  return read_units(morse_units(keyed, 2, silence_after), ends_in_pause);
}

const ReadCase kReadCases[] = {
    // A frame is its length between word gaps, whatever its mode code, and
    // after a call sign that is all hexadecimal too.
    {"FrameOfAnotherModeAfterAHexCallSign",
     std::string("DE AB1CDE ") + kFrame03,
     kPauseUnits,
     true,
     {{"DE AB1CDE", false, true}, {kFrame03, true, true}}},
    // The input ended before a word gap's silence after the frame: what
    // would have followed was never heard, so the frame is not sure.
    {"FrameTheInputCutShort",
     kFrame03,
     kWordGapUnits - 1,
     false,
     {{kFrame03, true, false}}},
    // Only a word gap parts a frame from what was keyed before it, and what
    // was heard beside it is kept.
    {"FrameRunOnFromACharacterBeforeIt",
     std::string("E") + kFrame03,
     kPauseUnits,
     true,
     {{std::string("E") + std::string(kFrame03).substr(0, 45), true, false},
      {"0", false, false}}},
    // A call sign keyed into the frame without a word gap: its letters are
    // no hexadecimal characters (the hexadecimal reading takes G and I for
    // F and E), the frame is not parted from it, and what was heard beside
    // the frame is kept.
    {"FrameRunOnFromACallSignBeforeIt",
     std::string("DE G9I") + kFrame03,
     kPauseUnits,
     true,
     {{"DE", false, false},
      {"F9A" + std::string(kFrame03).substr(0, 43), true, false},
      {"000", false, false},
      // and the words as heard, the call sign's letters with them.
      {"G9I" + std::string(kFrame03), false, false}}},
    // A frame short of its length is never a frame line, nor words.
    {"FrameCutShort",
     std::string("DE ") + std::string(kFrame03).substr(0, 40),
     kPauseUnits,
     true,
     {{"DE", false, false}, {std::string(kFrame03).substr(0, 40), true, false}}},
    // Words that fill a frame line's length would be taken for a frame.
    {"WordsAsLongAsAFrameLine",
     "DE K1AB DE K2CD DE K3EF DE K4GH DE K5IJ DE K6A",
     kPauseUnits,
     true,
     {{"DE K1AB DE K2CD DE K3EF DE K4GH DE K5IJ DE K6A", false, false}}},
    // No call sign is shaped so: a piece of something else.
    {"AWordNotShapedLikeACallSign",
     "DE QRVQRXQSLQTHQRZ",
     kPauseUnits,
     true,
     {{"DE", false, false}, {"QRVQRXQSLQTHQRZ", false, false}}},
    {"CallSignsOfEveryShape",
     "DE 2E0ABC DE AB1CDE/P",
     kPauseUnits,
     true,
     {{"DE 2E0ABC DE AB1CDE/P", false, true}}},
    // Pieces of a frame and noise make words of a call sign's shape, but
    // never with a "DE" before them; nor is a "DE" alone the beacon's.
    {"ACallSignWithoutDE",
     "DE AB1CDE 4AC5A DE",
     kPauseUnits,
     true,
     {{"DE AB1CDE", false, true}, {"4AC5A", false, false}, {"DE", false, false}}},
    // Noise, or a piece of a frame, makes a lone character easily; one
    // that would make a call sign with the word before it may be that
    // call sign's end, parted by a long gap (AB1CDEE), and neither is sure.
    // One that would not leaves the call sign sure.
    {"ALoneCharacter",
     "DE AB1CDE E",
     kPauseUnits,
     true,
     {{"DE", false, false}, {"AB1CDE", false, false}, {"E", false, false}}},
    {"ALoneCharacterNoCallSignMakes",
     "DE AB1CDE 5",
     kPauseUnits,
     true,
     {{"DE AB1CDE", false, true}, {"5", false, false}}},
    {"WordTheInputCutShort",
     "DE AB1CDE",
     0,
     false,
     {{"DE", false, false}, {"AB1CDE", false, false}}},
    // "DE" keyed into the call sign after it, the word gap not heard.
    {"DERunIntoTheCallSign", "DEAB1CDE", kPauseUnits, true, {{"DE AB1CDE", false, true}}},
    // Only a call sign after it: "DEN" is no call sign's beginning.
    {"DERunIntoAnotherWord", "DENOT", kPauseUnits, true, {{"DENOT", false, false}}},
    // Prosigns and punctuation are characters of their own, never letters
    // or digits run together ("=" as "BT", <SK> as "3" or "VT").
    {"ProsignsAndPunctuation",
     "TU* = 73. R? 5NN, +",
     kPauseUnits,
     true,
     {{"TU*", false, false},
      {"=", false, false},
      {"73.", false, false},
      {"R?", false, false},
      {"5NN,", false, false},
      {"+", false, false}}},
};

class FrameReaderReads : public testing::TestWithParam<ReadCase> {};

TEST_P(FrameReaderReads, WritesWhatTheRulesAllow) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(read(c.keyed, c.silence_after, c.ends_in_pause), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Stretches, FrameReaderReads, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           return info.param.name;
                         });

TEST(FrameReader, OnlyTheInputsEndAfterAFrameAsksForAWordGapsSilence) {
  // A word 6 units after the frame, the input cut short after it: the
  // frame is parted from the word, and the cut is the word's, not the
  // frame's.
  const std::string units =
      morse_units(kFrame03, 2, 6) + morse_units("E", 0, kWordGapUnits - 1);
  const std::vector<Line> lines = read_units(units, false);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), (Line{kFrame03, true, true}));
}

TEST(FrameReader, AFrameWithACharacterGapAsLongAsALostElementIsNotSure) {
  // Two units more between two characters: a dot and its gap lost to a
  // dropout or the noise, so that the characters either side may be others.
  const std::string frame = kFrame03;
  const std::string units = morse_units(frame.substr(0, 20), 2, 0) + "00000" +
                            morse_units(frame.substr(20), 0, kPauseUnits);
  const std::vector<Line> unsure = {{frame, true, false}};
  const std::vector<Line> sure = {{frame, true, true}};
  EXPECT_EQ(read_units(units), unsure);
  EXPECT_EQ(read_units(morse_units(frame, 2, kPauseUnits)), sure);
}

TEST(LogText, WritesWhatWasHeardAndHowFarToTrustItButNeverALineTheDecoderWouldJudge) {
  const std::string time = "[12:00:00] ";
  const auto heard = [&](const std::string& text, Doubt doubt, double wrong) {
    return log_text(time,
                    HeardLine{0, text, false, doubt == Doubt::none, 0, 0, wrong, doubt});
  };
  EXPECT_EQ(heard(kFrame03, Doubt::none, 1e-4), time + kFrame03);
  EXPECT_EQ(heard("DE AB1CDE", Doubt::none, 1e-5), time + "DE AB1CDE");
  // The share right shows the share wrong to a digit or two.
  EXPECT_EQ(heard("ME", Doubt::likely_wrong, 0.0032),
            "# " + time + "heard \"ME\" (not sure: 99.68 % right)");
  EXPECT_EQ(heard("ME", Doubt::likely_wrong, 0.62),
            "# " + time + "heard \"ME\" (not sure: 38 % right)");
  EXPECT_EQ(heard("ME", Doubt::cut_short, 0.03),
            "# " + time + "heard \"ME\" (not sure: cut short, 97.0 % right)");
  EXPECT_EQ(heard("M", Doubt::cut_short, 0.1),
            "# " + time + "heard \"M\" (not sure: cut short, 90 % right)");
  EXPECT_EQ(heard("ME", Doubt::likely_wrong, 3.2e-6),
            "# " + time + "heard \"ME\" (not sure: 99.99968 % right)");
  EXPECT_EQ(heard("ME", Doubt::likely_wrong, 1e-6),
            "# " + time + "heard \"ME\" (not sure: 99.999900 % right)");
  EXPECT_EQ(
      heard("ME", Doubt::keying_beside, 0.99e-6),
      "# " + time + "heard \"ME\" (not sure: keying beside it, over 99.9999 % right)");
  // Where audio was lost, no probability means anything.
  EXPECT_EQ(heard("ME", Doubt::lost_audio, 1e-3),
            "# " + time + "heard \"ME\" (not sure: lost audio)");
  // 57 characters would be a frame line's length.
  EXPECT_EQ(heard("0123456789ABC", Doubt::likely_wrong, 0.25),
            "# " + time + "heard \"0123456789ABC\" (not sure: 75 % right) ");
}

TEST(LogText, WritesProsignsAsTheirLettersInBrackets) {
  const std::string time = "[12:00:00] ";
  EXPECT_EQ(log_text(time, HeardLine{.step = 0,
                                     .text = "TU* =(+ 73.,?/",
                                     .frame = false,
                                     .sure = false,
                                     .margin = 2,
                                     .wrong = 0.25}),
            "# " + time + "heard \"TU<SK> =<KN><AR> 73.,?/\" (not sure: 75 % right)");
}

// A gap inside a word as long as one between words may part two: a call
// sign with a "K" keyed after it is sure only where the gap before the "K"
// is no longer than the longest a frame's characters may be parted by.
TEST(FrameReader, AWordWithAGapAsLongAsBetweenWordsIsNotSure) {
  // "DE AB1CD", `gap_steps` of silence, and a "K", at 4 steps a unit.
  const auto read_gap = [](int gap_steps) {
    const auto in_steps = [](const std::string& units) {
      std::string steps;
      for (char u : units) steps += std::string(kStepsPerUnit, u);
      return steps;
    };
    const std::string steps_units = in_steps(morse_units("DE AB1CD", 2, 0)) +
                                    std::string(gap_steps, '0') +
                                    in_steps(morse_units("K", 0, kPauseUnits));
    const auto steps = test::keyed_steps(
        static_cast<int>(steps_units.size()),
        [&](int t) { return steps_units[t] == '1'; }, test::constant(1),
        test::constant(0), 0.05f);
    const FrameReader reader(kStepsPerUnit, kStepsPerUnit, kSure);
    std::vector<Line> lines;
    for (const HeardLine& h : reader.read(steps, kSamplesPerStep, kRate, {true, true}))
      lines.push_back({h.text, h.frame, h.sure});
    return lines;
  };
  constexpr int longest = 4 * kStepsPerUnit;
  EXPECT_EQ(read_gap(3 * kStepsPerUnit), (std::vector<Line>{{"DE AB1CDK", false, true}}));
  EXPECT_EQ(read_gap(longest), (std::vector<Line>{{"DE AB1CDK", false, true}}));
  EXPECT_EQ(read_gap(longest + 1),
            (std::vector<Line>{{"DE", false, false}, {"AB1CDK", false, false}}));
}

TEST(FrameReader, ACharacterKeyedOutOfTimeIsNotSure) {
  // "D" (-..) with its last gap twice as long as a dot: a click or a
  // dropout, not keying; no other character fits better, but the marks
  // are not those of a "D" as a keyer sends it.
  const MorseViterbi hex("0123456789ABCDEF", kStepsPerUnit);
  const MorseViterbi::Character d{'D', 8, 36};
  const auto in_time = unit_steps("0011101010000000");
  const auto out_of_time = unit_steps("00111010010000000");
  EXPECT_GT(
      hex.margin(MarkEvidence(in_time, kSamplesPerStep, kRate), {'D', 8, 32}, {0, 64}),
      kClear);
  EXPECT_LT(hex.margin(MarkEvidence(out_of_time, kSamplesPerStep, kRate), d, {0, 68}), 0);
  // And the frame it stands in is likelier wrong than right.
  const MorseViterbi::Character run[] = {d};
  EXPECT_GT(
      FrameReader::confidence(hex, MarkEvidence(out_of_time, kSamplesPerStep, kRate), run,
                              kStepsPerUnit)
          .wrong,
      0.5);
}

TEST(FrameReader, AMarkCutShortIsKeyingNoneExplains) {
  // "6" (-....) keyed clean and strong at 6 steps a unit, its last dot cut
  // to a single step by a dropout: shorter than any dot a reading allows.
  // "B" (-...) fits every other mark exactly, but the tone a unit after it
  // is keying that "B" leaves unexplained: "B" is likelier wrong than
  // right, however clear the signal.
  constexpr int kUnit = 6;
  const MorseViterbi hex("0123456789ABCDEF", kUnit);
  const int b_end = 8 + 3 * kUnit + 6 * kUnit;
  const auto steps = test::keyed_steps(
      b_end + 2 * kUnit + 32,
      [&](int t) {
        const int at = t - 8;
        if (at < 0) return false;
        if (at < 3 * kUnit) return true;
        const int dots = at - 3 * kUnit;
        if (dots < 6 * kUnit) return dots % (2 * kUnit) >= kUnit;
        return dots == 7 * kUnit;
      },
      test::constant(1), test::constant(0), 0.05f);
  const auto judged = hex.judge(MarkEvidence(steps, kSamplesPerStep, kRate),
                                {'B', 8, b_end}, {0, b_end + 2 * kUnit + 24});
  EXPECT_GT(judged.wrong, 0.5);
}

TEST(FrameReader, ALengthOffByTheStepsOfJitterIsInTimeAndAWholeUnitIsNot) {
  // "D" (-..) at 4 steps a unit from a keyer whose jitter was measured
  // (15 % of a unit), its first gap longer by `extra` steps: two (jitter
  // rounded to the step) leave its own marks out of time less likely than
  // a frame can bear; three are still doubtful, and a whole unit (a click
  // or a dropout) likelier out of time than not. Where no jitter was
  // measured, two steps are doubtful too.
  MorseViterbi::Timing jittered = MorseViterbi::Timing::machine(kStepsPerUnit);
  jittered.spread = 0.15;
  const MorseViterbi measured("0123456789ABCDEF", jittered);
  const MorseViterbi unmeasured("0123456789ABCDEF", kStepsPerUnit);
  const auto untimed = [&](int extra, const MorseViterbi& hex) {
    const int gap = kStepsPerUnit + extra;
    const int end = 8 + 3 * kStepsPerUnit + gap + 3 * kStepsPerUnit;
    const auto steps = test::keyed_steps(
        end + 32,
        [&](int t) {
          const int at = t - 8;
          if (at < 0) return false;
          if (at < 3 * kStepsPerUnit) return true;
          const int dots = at - 3 * kStepsPerUnit - gap;
          return dots >= 0 && dots < 3 * kStepsPerUnit &&
                 (dots < kStepsPerUnit || dots >= 2 * kStepsPerUnit);
        },
        test::constant(1), test::constant(0), 0.05f);
    return hex
        .judge(MarkEvidence(steps, kSamplesPerStep, kRate), {'D', 8, end}, {0, end + 24})
        .untimed;
  };
  EXPECT_LT(untimed(0, measured), 1e-5);
  EXPECT_LT(untimed(2, measured), kLeastSureBound);
  EXPECT_GT(untimed(3, measured), kSure);
  EXPECT_GT(untimed(kStepsPerUnit, measured), 0.5);
  EXPECT_GT(untimed(2, unmeasured), kLeastSureBound);
}

TEST(FrameReader, ARivalOneElementLongerPaysForTheGapItSqueezes) {
  // "D" (-..) keyed, a faint half-unit blip a unit after its last dot, and
  // its neighbours a character gap either side. Judged alone, "B" (-...)
  // fits the blip as its last dot better than "D" leaves it; "B" keyed
  // there would have left a gap of half a character gap to the character
  // after it, which its neighbours' keying tells as surely as its marks.
  // Neighbours at a character gap cost "D" nothing.
  const MorseViterbi hex("0123456789ABCDEF", kStepsPerUnit);
  const int gap = kCharacterGapUnits * kStepsPerUnit;
  const int first = 16;
  const int end = first + 7 * kStepsPerUnit;
  const int blip = end + kStepsPerUnit;
  const auto judged = [&](double blip_amplitude, MorseViterbi::Neighbours neighbours) {
    const auto steps = test::keyed_steps(
        end + 2 * gap,
        [&](int t) {
          const int at = t - first;
          if (t >= blip && t < blip + kStepsPerUnit / 2) return true;
          if (at < 0 || t >= end) return false;
          return at < 3 * kStepsPerUnit ||
                 (at >= 4 * kStepsPerUnit && at < 5 * kStepsPerUnit) ||
                 at >= 6 * kStepsPerUnit;
        },
        [&](int t) { return t >= blip ? blip_amplitude : 1.0; }, test::constant(0), 1.0f);
    return hex.judge(MarkEvidence(steps, kSamplesPerStep, kRate), {'D', first, end},
                     {first - gap / 2, end + gap / 2}, {false, false}, neighbours);
  };
  const MorseViterbi::Neighbours alone{MorseViterbi::kNoNeighbour,
                                       MorseViterbi::kNoNeighbour};
  const MorseViterbi::Neighbours beside{first - gap, end + gap};
  EXPECT_GT(judged(0.75, alone).wrong, 0.3);
  EXPECT_LT(judged(0.75, beside).wrong, 1e-5);
  // No blip: the neighbours at their gaps leave "D" as sure as alone.
  EXPECT_LT(judged(0, beside).wrong, 1e-9);
  EXPECT_NEAR(judged(0, beside).margin, judged(0, alone).margin, 0.5);
}

TEST(FrameReader, AFrameIsSureOnlyWhereNoTwoNeighboursFitAsOneCharacter) {
  // "6" (-....) keyed, heard as "B" and "E" (-... .): each stands clear of
  // every other character where it was heard, but together they are one.
  const auto six = unit_steps(morse_units("6", 2, 2));
  const auto b_e = unit_steps(morse_units("BE", 2, 2));
  const MorseViterbi hex("0123456789ABCDEF", kStepsPerUnit);
  const MorseViterbi::Character b{'B', 8, 44}, e{'E', 48, 52};
  const MorseViterbi::Character heard[] = {b, e};
  const MarkEvidence as_six(six, kSamplesPerStep, kRate);
  EXPECT_GT(hex.margin(as_six, b, {0, 46}), kClear);
  EXPECT_GT(hex.margin(as_six, e, {46, 66}), kClear);
  EXPECT_LT(FrameReader::margin(hex, as_six, heard, kStepsPerUnit), 0);
  const MorseViterbi::Character spaced[] = {b, {'E', 56, 60}};
  EXPECT_GT(FrameReader::margin(hex, MarkEvidence(b_e, kSamplesPerStep, kRate), spaced,
                                kStepsPerUnit),
            kClear);
}

TEST(FrameReader, AFrameIsSureOnlyWhereNoTwoCharactersFitOneHeard) {
  // "D E" (-.. .) keyed with a burst blanked in the middle of the gap
  // between them, where "6" (-....) has its fourth dot: "6" stands clear of
  // every other character in its room, but "D E" fit its steps as well.
  const MorseViterbi hex("0123456789ABCDEF", kStepsPerUnit);
  const MorseViterbi::Character six{'6', 8, 52};
  const MorseViterbi::Character heard[] = {six};
  // The burst's samples silenced, so that nothing heard there tells a dot
  // from a gap; or half of them, the rest holding its tail, heard as tone.
  for (const double tail : {0.0, 1.0}) {
    auto d_e = unit_steps(morse_units("DE", 2, 2));
    for (int t = 10 * kStepsPerUnit; t < 11 * kStepsPerUnit; ++t) {
      d_e[t].sum = static_cast<float>(tail * kSamplesPerStep / 2);
      d_e[t].blanked = tail > 0 ? kSamplesPerStep / 2 : kSamplesPerStep;
    }
    const MarkEvidence holed(d_e, kSamplesPerStep, kRate);
    EXPECT_GT(hex.margin(holed, six, {0, 60}), kClear) << tail;
    EXPECT_GT(FrameReader::confidence(hex, holed, heard, kStepsPerUnit).wrong, kSure)
        << tail;
  }
  // "6" keyed: its gaps are a character's, not a pair's.
  const MarkEvidence keyed(unit_steps(morse_units("6", 2, 2)), kSamplesPerStep, kRate);
  EXPECT_LT(FrameReader::confidence(hex, keyed, heard, kStepsPerUnit).wrong, kSure);
}

TEST(FrameReader, TwoNeighboursAreSureOnlyWhereNoOtherPairFitsTheirMarks) {
  // "B F" (-... ..-.) and "D C" (-.. -.-.) last equally long: "D C" moves
  // the boundary, B's last dot lost in noise and F's first two dots run
  // into a dash. Keyed with the steps where the two disagree half-heard,
  // each character of "D C" alone is sure where it was heard, since "B"
  // alone would squeeze the gap to the "C" and "F" alone stretch the one
  // from the "D"; but "B F" fits the marks about as well as "D C", with
  // every gap in time.
  const std::string b_f = morse_units("BF", 2, kPauseUnits);
  const std::string d_c = morse_units("DC", 2, kPauseUnits);
  ASSERT_EQ(b_f.size(), d_c.size());
  const auto keyed = [&](double middle) {
    return test::keyed_steps(
        kStepsPerUnit * static_cast<int>(b_f.size()),
        [&](int t) {
          return b_f[t / kStepsPerUnit] == '1' || d_c[t / kStepsPerUnit] == '1';
        },
        [&](int t) {
          const std::size_t u = t / kStepsPerUnit;
          return b_f[u] == d_c[u] ? 1.0 : (d_c[u] == '1' ? middle : 1 - middle);
        },
        test::constant(0), 0.5f);
  };
  const MorseViterbi hex("0123456789ABCDEF", kStepsPerUnit);
  const int d_first = 2 * kStepsPerUnit;
  const int d_end = d_first + 7 * kStepsPerUnit;
  const int c_first = d_end + kCharacterGapUnits * kStepsPerUnit;
  const MorseViterbi::Character heard[] = {{'D', d_first, d_end},
                                           {'C', c_first, c_first + 11 * kStepsPerUnit}};
  // Each character judged as the frame judges it: its room half-way to
  // its neighbour, the gap to the neighbour paid for.
  const int edge = kWordGapUnits * kStepsPerUnit / 2;
  const auto alone = [&](const MarkEvidence& evidence) {
    return std::max(
        hex.judge(evidence, heard[0], {d_first - edge, (d_end + c_first + 1) / 2},
                  {true, false}, {MorseViterbi::kNoNeighbour, c_first})
            .wrong,
        hex.judge(evidence, heard[1], {(d_end + c_first) / 2, heard[1].end_step + edge},
                  {false, true}, {d_end, MorseViterbi::kNoNeighbour})
            .wrong);
  };
  // The tone where they disagree, as a share of full strength where "D C"
  // has it (the rest where "B F" has it), and the least probability that
  // the pair is wrong.
  const struct {
    double middle;
    double wrong;
  } cases[] = {{0.4, 0.5}, {0.45, 0.1}};
  for (const auto& c : cases) {
    const MarkEvidence evidence(keyed(c.middle), kSamplesPerStep, kRate);
    EXPECT_LT(alone(evidence), kSure / 10) << c.middle;
    EXPECT_GT(FrameReader::confidence(hex, evidence, heard, kStepsPerUnit).wrong, c.wrong)
        << c.middle;
  }
  // "D C" keyed clean is as sure as ever.
  EXPECT_LT(FrameReader::confidence(hex, MarkEvidence(keyed(1), kSamplesPerStep, kRate),
                                    heard, kStepsPerUnit)
                .wrong,
            kSure / 10);
}

TEST(FrameReader, AFrameWhoseKeyingBeganOrStoppedInsideACharacterIsNotSure) {
  // Weak keying, as at -5 dB: where the tone stopped inside the last "0"
  // after two of its dashes, or began inside the first one with its last two,
  // the hexadecimal character that fits best ("D") stands clear of every
  // other, but not of the part of a character that was keyed.
  const std::string frame = kFrame03;
  const auto weak = [](const std::string& units) {
    return test::keyed_steps(
        kStepsPerUnit * static_cast<int>(units.size()),
        [units](int t) { return units[t / kStepsPerUnit] == '1'; }, test::constant(1),
        test::constant(0), 2.0f);
  };
  const auto frame_lines = [](const std::vector<KeyingEvidence::Step>& steps) {
    const FrameReader reader(kStepsPerUnit, kStepsPerUnit, kSure);
    std::vector<Line> lines;
    for (const HeardLine& h : reader.read(steps, kSamplesPerStep, kRate, {true, true}))
      lines.push_back({h.text.substr(0, 1) + "..." + h.text.substr(45), h.frame, h.sure});
    return lines;
  };
  const std::string stopped =
      morse_units(frame.substr(0, 45), 2, 0) + "000" + "1110111" + "000000000000";
  const std::string began =
      "00000000" + std::string("1110111") + morse_units(frame.substr(1), 3, kPauseUnits);
  // The words as heard follow: the part keyed, heard as an "M", is no
  // hexadecimal character.
  EXPECT_EQ(frame_lines(weak(stopped)),
            (std::vector<Line>{{"0...D", true, false}, {"0...M", false, false}}));
  EXPECT_EQ(frame_lines(weak(began)),
            (std::vector<Line>{{"D...0", true, false}, {"M...0", false, false}}));
  EXPECT_EQ(frame_lines(weak(morse_units(frame, 2, kPauseUnits))),
            (std::vector<Line>{{"0...0", true, true}}));
}

}  // namespace
}  // namespace cw::listen

namespace cw::listen {
namespace {

// Steps of `text` keyed as machine Morse, each character at its own
// amplitude, in noise as weak keying meets it; a pause either side.
std::vector<KeyingEvidence::Step> keyed_at(const std::string& text,
                                           const std::vector<double>& amplitude,
                                           int after = kPauseUnits) {
  std::string units = test::morse_units("", 2, 0);
  std::vector<double> unit_amplitude(units.size(), 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string one =
        test::morse_units(text.substr(i, 1), i > 0 ? kCharacterGapUnits : 0, 0);
    units += one;
    unit_amplitude.resize(units.size(), amplitude[i]);
  }
  units += std::string(after, '0');
  unit_amplitude.resize(units.size(), 0);
  return test::keyed_steps(
      kStepsPerUnit * static_cast<int>(units.size()),
      [units](int t) { return units[t / kStepsPerUnit] == '1'; },
      [unit_amplitude](int t) { return unit_amplitude[t / kStepsPerUnit]; },
      test::constant(0), 2.0f);
}

HeardLine frame_heard(const std::vector<KeyingEvidence::Step>& steps, bool ends_in_pause,
                      double bound = kSure) {
  const FrameReader reader(kStepsPerUnit, kStepsPerUnit, bound);
  for (const HeardLine& h :
       reader.read(steps, kSamplesPerStep, kRate, {true, ends_in_pause}))
    if (h.frame) return h;
  return {};
}

TEST(FrameProbability, WeighsEveryCharacterNotOnlyTheWeakest) {
  // One character weak, the rest strong, against every character middling:
  // the first has the lower least margin, but far fewer ways to be wrong.
  const std::string frame = kFrame03;
  std::vector<double> one_weak(frame.size(), 2.0);
  one_weak[20] = 0.56;
  const std::vector<double> middling(frame.size(), 0.86);
  constexpr double kBound = 1.7e-3;
  const HeardLine weak = frame_heard(keyed_at(frame, one_weak), true, kBound);
  const HeardLine many = frame_heard(keyed_at(frame, middling), true, kBound);
  EXPECT_EQ(weak.text, frame);
  EXPECT_EQ(many.text, frame);
  EXPECT_LT(weak.margin, many.margin);
  EXPECT_LT(weak.wrong, kBound);
  EXPECT_GT(many.wrong, kBound);
  EXPECT_TRUE(weak.sure);
  EXPECT_EQ(many.doubt, Doubt::likely_wrong);
  // The strong characters leave only their own marks keyed out of time as
  // rivals, and a weaker character adds to the probability, never takes.
  const HeardLine strong =
      frame_heard(keyed_at(frame, std::vector<double>(46, 2.0)), true);
  EXPECT_LT(strong.wrong, weak.wrong);
  EXPECT_GT(strong.wrong, 0);
}

TEST(FrameProbability, NeverMakesAFrameUnderLostAudioOrCutShortSure) {
  const std::string frame = kFrame03;
  auto steps = keyed_at(frame, std::vector<double>(46, 2.0));
  const HeardLine whole = frame_heard(steps, true);
  ASSERT_TRUE(whole.sure);
  // Two steps of a dash in the middle lost: the search still hears the
  // frame, by the evidence around them, as likely right as before.
  const int middle = (whole.step + whole.end) / 2;
  for (int t = middle; t < middle + 2; ++t) steps[t] = {0, 2.0f, 1.0f, 0, 0, true};
  const HeardLine lost = frame_heard(steps, true);
  EXPECT_EQ(lost.text, frame);
  EXPECT_FALSE(lost.sure);
  EXPECT_EQ(lost.doubt, Doubt::lost_audio);
  // Lost where the first character is weighed, just before its first mark.
  steps = keyed_at(frame, std::vector<double>(46, 2.0));
  for (int t = whole.step - 3; t < whole.step - 1; ++t) steps[t].lost = true;
  EXPECT_EQ(frame_heard(steps, true).doubt, Doubt::lost_audio);
  // A run silenced whole that begins where the last character is weighed,
  // half a word gap after it, known for lost only at its third step,
  // beyond: a character could have begun under it.
  steps = keyed_at(frame, std::vector<double>(46, 2.0));
  const int beyond = whole.end + kWordGapUnits * kStepsPerUnit / 2;
  for (int t = beyond - 2; t <= beyond; ++t) {
    steps[t].sum = 0;
    steps[t].blanked = kSamplesPerStep;
  }
  steps[beyond].lost = true;
  EXPECT_EQ(frame_heard(steps, true).doubt, Doubt::lost_audio);
  // The input ended a step short of a word gap's silence after it.
  const auto cut = keyed_at(frame, std::vector<double>(46, 2.0), kWordGapUnits - 1);
  const HeardLine cut_short = frame_heard(cut, false);
  EXPECT_EQ(cut_short.text, frame);
  EXPECT_LT(cut_short.wrong, kSure);
  EXPECT_EQ(cut_short.doubt, Doubt::cut_short);
  EXPECT_TRUE(
      frame_heard(keyed_at(frame, std::vector<double>(46, 2.0), kWordGapUnits + 1), false)
          .sure);
}

// The search's marks are worked out once for a frame's readings and its
// weighing: what is heard and weighed from them is what the evidence itself
// gives, at every character and pair of a frame, its ends too.
TEST(FrameReader, MarksWorkedOutOnceHearAndWeighAsTheEvidence) {
  const MorseViterbi hex("0123456789ABCDEF", kStepsPerUnit);
  const auto steps = unit_steps(morse_units(kFrame03, 8, kPauseUnits));
  const MarkEvidence evidence(steps, kSamplesPerStep, kRate);
  const MorseViterbi::Marks marks = hex.marks(evidence);
  const MorseViterbi::Text heard = hex.decode(evidence, true);
  ASSERT_EQ(heard.text, kFrame03);
  EXPECT_EQ(hex.decode(marks, true).score, heard.score);
  const auto& c = heard.characters;
  for (std::size_t i = 0; i < c.size(); ++i) {
    SCOPED_TRACE(i);
    const StepRange room{c[i].first_step - 6, c[i].end_step + 6};
    const MorseViterbi::RunEnds ends{i == 0, i + 1 == c.size()};
    const MorseViterbi::Judged by_evidence = hex.judge(evidence, c[i], room, ends);
    const MorseViterbi::Judged by_marks = hex.judge(marks, c[i], room, ends);
    EXPECT_EQ(by_marks.margin, by_evidence.margin);
    EXPECT_EQ(by_marks.wrong, by_evidence.wrong);
    EXPECT_EQ(by_marks.untimed, by_evidence.untimed);
    if (i == 0) continue;
    EXPECT_EQ(hex.judge_pair(marks, c[i - 1], c[i]).wrong,
              hex.judge_pair(evidence, c[i - 1], c[i]).wrong);
  }
}

}  // namespace
}  // namespace cw::listen
