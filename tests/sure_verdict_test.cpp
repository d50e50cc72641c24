// The sure verdict, rule by rule, at each rule's edge: a frame or word that
// passes every rule but one, by a step or by the least amount, on either
// side of that rule's bound.

#include "listen/sure_verdict.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <utility>
#include <vector>

namespace cw::listen {
namespace {

// Steps a gap unit, and the gaps' bounds in steps at it.
constexpr double kGap = 4;
constexpr int kFrameGap = 20;      // 5 units: parts a frame
constexpr int kWordGap = 28;       // 7 units: heard where the input ended
constexpr int kWidestInside = 16;  // 4 units: the longest gap inside
constexpr double kBound = 1e-3;
constexpr int kNone = std::numeric_limits<int>::max();

// A frame that stands at the edge of every rule, on the sure side.
constexpr FrameMeasure kEdge{.characters = 46,
                             .gap_before = kFrameGap,
                             .gap_after = kFrameGap,
                             .open_before = false,
                             .open_after = false,
                             .pause_before = false,
                             .pause_after = false,
                             .widest_inside = kWidestInside,
                             .foreign_before = kFrameGap,
                             .foreign_after = kFrameGap,
                             .lost = 0,
                             .wrong = 0.999e-3};

struct FrameCase {
  const char* name;
  FrameMeasure frame;
  Doubt doubt;
  friend void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }
};

template <typename Change>
FrameMeasure with(Change change) {
  FrameMeasure m = kEdge;
  change(m);
  return m;
}

const FrameCase kFrameCases[] = {
    {"AtEveryEdge", kEdge, Doubt::none},
    {"FarFromEveryEdge", with([](FrameMeasure& m) {
       m.gap_before = m.gap_after = 100;
       m.widest_inside = 12;
       m.foreign_before = m.foreign_after = kNone;
       m.wrong = 1e-5;
     }),
     Doubt::none},
    {"ACharacterShort", with([](FrameMeasure& m) { m.characters = 45; }),
     Doubt::short_of_a_frame},
    {"GapBeforeAStepShort", with([](FrameMeasure& m) { m.gap_before = kFrameGap - 1; }),
     Doubt::not_parted},
    {"GapAfterAStepShort", with([](FrameMeasure& m) { m.gap_after = kFrameGap - 1; }),
     Doubt::not_parted},
    // A pause at the stretch's edge is a word gap, however little silence
    // the stretch holds before it.
    {"PauseBefore", with([](FrameMeasure& m) {
       m.gap_before = 0;
       m.open_before = m.pause_before = true;
     }),
     Doubt::none},
    {"PauseAfter", with([](FrameMeasure& m) {
       m.gap_after = 0;
       m.open_after = m.pause_after = true;
     }),
     Doubt::none},
    // A pause elsewhere in the stretch says nothing of this gap.
    {"PauseAfterButNotAtTheEdge", with([](FrameMeasure& m) {
       m.gap_after = kFrameGap - 1;
       m.pause_after = true;
     }),
     Doubt::not_parted},
    // Where the input ended, a word gap's silence must have been heard.
    {"InputEndedAWordGapAfter", with([](FrameMeasure& m) {
       m.gap_after = kWordGap;
       m.open_after = true;
     }),
     Doubt::none},
    {"InputEndedAStepShortOfAWordGapAfter", with([](FrameMeasure& m) {
       m.gap_after = kWordGap - 1;
       m.open_after = true;
     }),
     Doubt::cut_short},
    {"InputBeganAStepShortOfAWordGapBefore", with([](FrameMeasure& m) {
       m.gap_before = kWordGap - 1;
       m.open_before = true;
     }),
     Doubt::cut_short},
    {"InputBeganAWordGapBefore", with([](FrameMeasure& m) {
       m.gap_before = kWordGap;
       m.open_before = true;
     }),
     Doubt::none},
    {"AGapInsideAStepTooLong",
     with([](FrameMeasure& m) { m.widest_inside = kWidestInside + 1; }),
     Doubt::gap_inside},
    {"KeyingAStepNearerBefore",
     with([](FrameMeasure& m) { m.foreign_before = kFrameGap - 1; }),
     Doubt::keying_beside},
    {"KeyingAStepNearerAfter",
     with([](FrameMeasure& m) { m.foreign_after = kFrameGap - 1; }),
     Doubt::keying_beside},
    {"KeyingRightAfter", with([](FrameMeasure& m) { m.foreign_after = 0; }),
     Doubt::keying_beside},
    {"AStepOfLostAudio", with([](FrameMeasure& m) { m.lost = 1; }), Doubt::lost_audio},
    {"WrongAtTheBound", with([](FrameMeasure& m) { m.wrong = kBound; }),
     Doubt::likely_wrong},
    {"WrongNotKnown",
     with([](FrameMeasure& m) { m.wrong = std::numeric_limits<double>::quiet_NaN(); }),
     Doubt::likely_wrong},
    // No probability, however small, outweighs another rule.
    {"LostAudioHoweverLikelyRight", with([](FrameMeasure& m) {
       m.lost = 1;
       m.wrong = 0;
     }),
     Doubt::lost_audio},
    {"CutShortHoweverLikelyRight", with([](FrameMeasure& m) {
       m.gap_after = 0;
       m.open_after = true;
       m.wrong = 0;
     }),
     Doubt::cut_short},
    // Lost audio says more of a frame than any other doubt.
    {"LostAudioAndShort", with([](FrameMeasure& m) {
       m.lost = 3;
       m.characters = 40;
     }),
     Doubt::lost_audio},
};

class SureFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(SureFrame, HoldsOnlyWhereEveryRuleDoes) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(judge_frame(c.frame, kGap, kBound).doubt, c.doubt);
}

INSTANTIATE_TEST_SUITE_P(Rules, SureFrame, testing::ValuesIn(kFrameCases),
                         [](const testing::TestParamInfo<FrameCase>& info) {
                           return info.param.name;
                         });

TEST(SureFrame, GapsAreMeasuredInTheGapsOwnUnit) {
  // Farnsworth spacing: 6 steps a gap unit, so that 20 steps no longer
  // part a frame, and 24 steps inside it are no lost element.
  FrameMeasure m = kEdge;
  EXPECT_EQ(judge_frame(m, 6, kBound).doubt, Doubt::not_parted);
  m.gap_before = m.gap_after = m.foreign_before = m.foreign_after = 30;
  m.widest_inside = 24;
  EXPECT_EQ(judge_frame(m, 6, kBound).doubt, Doubt::none);
  m.widest_inside = 25;
  EXPECT_EQ(judge_frame(m, 6, kBound).doubt, Doubt::gap_inside);
}

TEST(KeyingBeside, IsTheNearestMarkThatIsNotTheFramesOwn) {
  // A frame over steps [100, 400).
  const StepRange frame{100, 400};
  const auto beside = [&](std::vector<StepRange> marks) {
    const Beside b = keying_beside(marks, frame);
    return std::pair{b.before, b.after};
  };
  EXPECT_EQ(beside({}), std::pair(kNone, kNone));
  // The frame's own marks, however near its ends, are not beside it.
  EXPECT_EQ(beside({{100, 104}, {396, 400}, {99, 101}, {399, 401}}),
            std::pair(kNone, kNone));
  // Marks that end where it begins, or begin where it ends, are.
  EXPECT_EQ(beside({{96, 100}, {400, 404}}), std::pair(0, 0));
  EXPECT_EQ(beside({{60, 70}, {90, 95}, {420, 424}, {410, 415}}), std::pair(5, 10));
}

TEST(SureWord, HoldsOnlyForTheBeaconsWordsHeardWholeAndLikelyRight) {
  const WordMeasure edge{.beacon_shape = true,
                         .cut = false,
                         .widest_inside = kWidestInside,
                         .stray_after = false,
                         .lost = 0,
                         .wrong = 0.999e-3};
  const auto doubt = [](WordMeasure w) { return judge_word(w, kGap, kBound).doubt; };
  EXPECT_EQ(doubt(edge), Doubt::none);
  WordMeasure w = edge;
  w.wrong = kBound;
  EXPECT_EQ(doubt(w), Doubt::likely_wrong);
  w = edge;
  w.beacon_shape = false;
  w.wrong = 0;
  EXPECT_EQ(doubt(w), Doubt::not_a_beacon_word);
  w = edge;
  w.cut = true;
  w.wrong = 0;
  EXPECT_EQ(doubt(w), Doubt::cut_short);
  // A piece the input cut off says so, whatever its shape.
  w.beacon_shape = false;
  EXPECT_EQ(doubt(w), Doubt::cut_short);
  w = edge;
  w.widest_inside += 1;
  EXPECT_EQ(doubt(w), Doubt::parted_inside);
  w = edge;
  w.lost = 1;
  w.wrong = 0;
  EXPECT_EQ(doubt(w), Doubt::lost_audio);
  // A call sign with a short word right after it may have lost its end to
  // a long gap, however surely each part was heard.
  w = edge;
  w.stray_after = true;
  w.wrong = 0;
  EXPECT_EQ(doubt(w), Doubt::not_parted);
}

}  // namespace
}  // namespace cw::listen
