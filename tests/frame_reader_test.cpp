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

constexpr double kSure = 5;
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
    // Noise, or a piece of a frame, makes a lone character easily.
    {"ALoneCharacter",
     "DE AB1CDE E",
     kPauseUnits,
     true,
     {{"DE AB1CDE", false, true}, {"E", false, false}}},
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

TEST(LogText, WritesWhatWasHeardAndNeverALineTheDecoderWouldJudge) {
  const std::string time = "[12:00:00] ";
  const auto heard = [&](const std::string& text, bool sure, double margin) {
    return log_text(time, HeardLine{0, text, false, sure, margin});
  };
  EXPECT_EQ(heard(kFrame03, true, 7), time + kFrame03);
  EXPECT_EQ(heard("DE AB1CDE", true, 9), time + "DE AB1CDE");
  EXPECT_EQ(heard("ME", false, 1.25),
            "# " + time + "heard \"ME\" (not sure: margin 1.2)");
  // Digital silence gives margins past 1e40.
  EXPECT_EQ(heard("E", false, -1.7e40),
            "# " + time + "heard \"E\" (not sure: margin -1000.0)");
  // 57 characters would be a frame line's length.
  EXPECT_EQ(heard("0123456789ABC", false, 1.5),
            "# " + time + "heard \"0123456789ABC\" (not sure: margin 1.5) ");
}

TEST(LogText, WritesProsignsAsTheirLettersInBrackets) {
  const std::string time = "[12:00:00] ";
  EXPECT_EQ(log_text(time, HeardLine{0, "TU* =(+ 73.,?/", false, false, 2}),
            "# " + time + "heard \"TU<SK> =<KN><AR> 73.,?/\" (not sure: margin 2.0)");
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
      kSure);
  EXPECT_LT(hex.margin(MarkEvidence(out_of_time, kSamplesPerStep, kRate), d, {0, 68}), 0);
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
  EXPECT_GT(hex.margin(as_six, b, {0, 46}), kSure);
  EXPECT_GT(hex.margin(as_six, e, {46, 66}), kSure);
  EXPECT_LT(FrameReader::margin(hex, as_six, heard, kStepsPerUnit), 0);
  const MorseViterbi::Character spaced[] = {b, {'E', 56, 60}};
  EXPECT_GT(FrameReader::margin(hex, MarkEvidence(b_e, kSamplesPerStep, kRate), spaced,
                                kStepsPerUnit),
            kSure);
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
