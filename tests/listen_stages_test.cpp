// The listener's small stages on made-up input: the quantile helper against
// a sort, the segmenter on sequences of clean keyed steps, the clock's rule
// for line times.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "keyed_steps.hpp"
#include "listen/line_clock.hpp"
#include "listen/morse_code.hpp"
#include "listen/quantile.hpp"
#include "listen/stretch_segmenter.hpp"

namespace cw::listen {
namespace {

using test::kSamplesPerStep;
using test::kStepsPerUnit;
using test::unit_steps;

TEST(Quantile, IsTheSortedValueAtTheShareRoundedDown) {
  std::mt19937 random(5);
  for (std::size_t size : {1, 2, 3, 4, 7, 50, 101}) {
    std::vector<float> values(size);
    // Few distinct values, so that ties are many.
    for (float& v : values) v = static_cast<float>(random() % 9);
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (double share : {0.0, 0.1, 0.25, 0.5, 0.9, 1.0}) {
      std::vector<float> copy = values;
      EXPECT_EQ(quantile<float>(copy, share),
                sorted[static_cast<std::size_t>(share * static_cast<double>(size - 1))])
          << size << " values, share " << share;
    }
    std::vector<float> copy = values;
    EXPECT_EQ(median<float>(copy), sorted[size / 2]) << size << " values";
  }
}

// What the segmenter gave: each stretch's first step in all the evidence,
// its length, where its first key-down step lies in it, and its pauses.
struct Given {
  std::size_t first_step;
  std::size_t size;
  std::size_t first_mark;
  Pauses pauses;
};

std::vector<Given> segment(const std::string& units, bool finish = true) {
  StretchSegmenter segmenter(kStepsPerUnit, kStepsPerUnit, kSamplesPerStep);
  std::vector<Given> given;
  const auto take = [&](const Stretch& s) {
    std::size_t mark = 0;
    while (mark < s.steps.size() && s.steps[mark].sum == std::complex<float>(0)) ++mark;
    given.push_back({s.first_step, s.steps.size(), mark, s.pauses});
  };
  for (const KeyingEvidence::Step& step : unit_steps(units)) segmenter.push(step, take);
  if (finish) segmenter.finish(take);
  return given;
}

std::string silence(double units) {
  return std::string(static_cast<std::size_t>(units), '0');
}

// `parts` one after another.
std::string keyed(std::initializer_list<std::string> parts) {
  std::string units;
  for (const std::string& part : parts) units += part;
  return units;
}

TEST(StretchSegmenter, AWordGapKeepsAStretchAndAPauseEndsIt) {
  // A dot, then silence: the last unit's look-back still holds the dot for
  // three steps after it, so a pause is heard a unit's steps less one
  // after the silence is kPauseUnits long.
  const auto word_gap = segment(keyed({"1", silence(kWordGapUnits), "1", silence(20)}));
  ASSERT_EQ(word_gap.size(), 1u);
  EXPECT_TRUE(word_gap[0].pauses.after);

  const auto pause_less_a_unit =
      segment(keyed({"1", silence(kPauseUnits), "1", silence(kPauseUnits + 1)}));
  EXPECT_EQ(pause_less_a_unit.size(), 1u);

  const auto pause = segment(keyed({"1", silence(kPauseUnits + 1), "1", silence(20)}));
  ASSERT_EQ(pause.size(), 2u);
  EXPECT_TRUE(pause[0].pauses.after);
  EXPECT_TRUE(pause[1].pauses.before);
  EXPECT_TRUE(pause[1].pauses.after);
  // The second stretch starts with the pause kept from the first's end,
  // and its first mark lies where it was keyed.
  EXPECT_EQ(pause[1].first_step + pause[1].first_mark,
            (1 + static_cast<std::size_t>(kPauseUnits) + 1) * kStepsPerUnit);
  EXPECT_EQ(pause[1].first_step,
            pause[0].first_step + pause[0].size -
                static_cast<std::size_t>(kHeldPauseUnits * kStepsPerUnit));
}

TEST(StretchSegmenter, KeepsAFewUnitsOfALongSilenceBeforeTheFirstMark) {
  const auto given = segment(keyed({silence(40), "1", silence(20)}));
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].first_step + given[0].first_mark, 40u * kStepsPerUnit);
  // At least a unit of it (a mark's first step may come while its unit's
  // look-back still judges it silence, and the pause is cut there).
  EXPECT_GE(given[0].first_mark, (kHeldPauseUnits - 1) * kStepsPerUnit);
  EXPECT_LE(given[0].first_mark, 2 * kHeldPauseUnits * kStepsPerUnit);
}

TEST(StretchSegmenter, APauseBeforeIsAWordGapsSilenceOrMore) {
  struct Case {
    int silence_before;
    bool pause_before;
  } const cases[] = {
      {0, false}, {kWordGapUnits - 1, false}, {kWordGapUnits, true}, {30, true}};
  for (const Case& c : cases) {
    const auto given = segment(keyed({silence(c.silence_before), "1", silence(20)}));
    ASSERT_EQ(given.size(), 1u) << c.silence_before;
    EXPECT_EQ(given[0].pauses.before, c.pause_before) << c.silence_before;
  }
}

TEST(StretchSegmenter, TheEndOfTheInputEndsAStretchWithoutAPause) {
  const auto given = segment(keyed({silence(10), "101", silence(5)}));
  ASSERT_EQ(given.size(), 1u);
  EXPECT_TRUE(given[0].pauses.before);
  EXPECT_FALSE(given[0].pauses.after);
  // Nothing under way: nothing more to give.
  EXPECT_EQ(segment(keyed({silence(10), "1", silence(20)})).size(), 1u);
  EXPECT_TRUE(segment(silence(50)).empty());
}

TEST(StretchSegmenter, EndlessKeyingIsCutAtTheLongestStretch) {
  std::string units;
  for (int i = 0; i < 4000; ++i) units += "10";
  const auto given = segment(units);
  const auto longest = static_cast<std::size_t>(kLongestStretchUnits * kStepsPerUnit);
  const auto held = static_cast<std::size_t>(kHeldPauseUnits * kStepsPerUnit);
  ASSERT_EQ(given.size(), 6u);  // 32000 steps, 6400 a stretch less the part held
  for (std::size_t i = 0; i < given.size(); ++i) {
    EXPECT_FALSE(given[i].pauses.before) << i;
    EXPECT_FALSE(given[i].pauses.after) << i;
    if (i + 1 < given.size()) {
      EXPECT_EQ(given[i].size, longest) << i;
      EXPECT_EQ(given[i + 1].first_step, given[i].first_step + longest - held) << i;
    }
  }
}

HeardLine line(int step, bool frame) {
  return {.step = step, .text = "x", .frame = frame, .sure = true, .margin = 10};
}

TEST(LineClock, EveryLineOfATransmissionHasItsStart) {
  // "DE <call>", its frame; a frame alone; a "#" frame line after a word;
  // words after the last frame.
  const HeardLine lines[] = {line(10, false),   line(200, true),  line(900, true),
                             line(1500, false), line(1700, true), line(2500, false)};
  EXPECT_EQ(transmission_steps(lines), (std::vector<int>{10, 10, 900, 1500, 1500, 2500}));
  EXPECT_TRUE(transmission_steps({}).empty());
}

TEST(LineClock, TimesNeverFallBeforeTheStartNorGoBack) {
  LineClock clock(12 * 3600 + 59 * 60 + 58.5);
  // Step 0 was heard 0.25 s before the first sample (a filter's delay);
  // a step is 0.25 s.
  clock.set_steps(-0.25, 0.25);
  EXPECT_EQ(clock.time_of(0), "[12:59:58] ");  // not before the start
  EXPECT_EQ(clock.time_of(7), "[13:00:00] ");  // 58.5 - 0.25 + 1.75
  EXPECT_EQ(clock.time_of(2), "[13:00:00] ");  // not back
  EXPECT_EQ(clock.time_of(11), "[13:00:01] ");
}

TEST(LineClock, TheDayTurnsAtMidnight) {
  LineClock clock(86399.5);
  clock.set_steps(0, 1);
  EXPECT_EQ(clock.time_of(0), "[23:59:59] ");
  EXPECT_EQ(clock.time_of(1), "[00:00:00] ");
  EXPECT_EQ(clock.time_of(3601), "[01:00:00] ");
}

}  // namespace
}  // namespace cw::listen
