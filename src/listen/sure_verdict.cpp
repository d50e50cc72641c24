#include "listen/sure_verdict.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "listen/morse_code.hpp"
#include "receiver_log/frame_line.hpp"

namespace cw::listen {

namespace {

// The most decimals a probability of being right is stated with: past
// them, a reading is as good as certain as far as anyone reading the log
// cares.
constexpr int kMostDecimals = 6;

// Why the silence on one side of a frame does not part it, if it does not.
Doubt side(int gap, bool open, bool pause, double gap_steps_per_unit) {
  if (open && pause) return Doubt::none;
  if (open) {
    // The input began or ended, or the stretch was cut, there: what came
    // beyond was never heard, so a word gap's silence must have been.
    return gap >= kWordGapUnits * gap_steps_per_unit ? Doubt::none : Doubt::cut_short;
  }
  return gap >= kFrameGapUnits * gap_steps_per_unit ? Doubt::none : Doubt::not_parted;
}

}  // namespace

Beside keying_beside(std::span<const StepRange> marks, StepRange frame) {
  Beside beside{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
  for (const StepRange& m : marks) {
    if (m.end <= frame.first)
      beside.before = std::min(beside.before, frame.first - m.end);
    if (m.first >= frame.end) beside.after = std::min(beside.after, m.first - frame.end);
  }
  return beside;
}

Verdict judge_frame(const FrameMeasure& frame, double gap_steps_per_unit, double bound) {
  const double g = gap_steps_per_unit;
  // Where the audio was lost, what was keyed there is not known at all,
  // however well the rest stands.
  if (frame.lost > 0) return {Doubt::lost_audio};
  if (frame.characters < kFrameCharacters) return {Doubt::short_of_a_frame};
  for (const Doubt d : {side(frame.gap_before, frame.open_before, frame.pause_before, g),
                        side(frame.gap_after, frame.open_after, frame.pause_after, g)}) {
    if (d != Doubt::none) return {d};
  }
  if (frame.widest_inside > kLongestGapInFrameUnits * g) return {Doubt::gap_inside};
  const double apart = kFrameGapUnits * g;
  if (frame.foreign_before < apart || frame.foreign_after < apart)
    return {Doubt::keying_beside};
  if (!(frame.wrong < bound)) return {Doubt::likely_wrong};
  return {Doubt::none};
}

Verdict judge_word(const WordMeasure& word, double gap_steps_per_unit, double bound) {
  if (word.lost > 0) return {Doubt::lost_audio};
  // A word the input cut short may have been any shape.
  if (word.cut) return {Doubt::cut_short};
  if (word.widest_inside > kLongestGapInFrameUnits * gap_steps_per_unit)
    return {Doubt::parted_inside};
  if (!word.beacon_shape) return {Doubt::not_a_beacon_word};
  if (word.stray_after) return {Doubt::not_parted};
  if (!(word.wrong < bound)) return {Doubt::likely_wrong};
  return {Doubt::none};
}

std::string doubt_text(Doubt doubt, double wrong) {
  const char* why = "";
  switch (doubt) {
    case Doubt::none:
    case Doubt::likely_wrong:
      break;
    case Doubt::short_of_a_frame:
      why = "short of a frame";
      break;
    case Doubt::not_parted:
      why = "not parted from the keying beside it";
      break;
    case Doubt::cut_short:
      why = "cut short";
      break;
    case Doubt::gap_inside:
      why = "an element lost inside";
      break;
    case Doubt::parted_inside:
      why = "a gap inside that may part two words";
      break;
    case Doubt::keying_beside:
      why = "keying beside it";
      break;
    case Doubt::lost_audio:
      return "lost audio";
    case Doubt::piece:
      return "beside a frame";
    case Doubt::not_a_beacon_word:
      why = "no call sign's shape";
      break;
    case Doubt::no_call_sign:
      why = "no call sign after it";
      break;
    case Doubt::no_de:
      why = "no DE before it";
      break;
    case Doubt::frame_length:
      why = "as long as a frame line";
      break;
  }
  // The share right with as many decimals as show the share wrong to a
  // digit or two: "97", "99.68", "99.9968"; past the most, "over" them.
  const char* sep = *why ? ", " : "";
  char how[96];
  if (!(wrong >= std::pow(10.0, -kMostDecimals))) {
    std::snprintf(how, sizeof how, "%s%sover %.*f %% right", why, sep, kMostDecimals - 2,
                  100 - std::pow(10.0, 2 - kMostDecimals));
    if (std::isnan(wrong))
      std::snprintf(how, sizeof how, "%s", *why ? why : "not weighed");
    return how;
  }
  const double right = 1 - std::fmin(1.0, wrong);
  const int decimals = wrong < 0.1 ? static_cast<int>(std::floor(-std::log10(wrong))) : 0;
  std::snprintf(how, sizeof how, "%s%s%.*f %% right", why, sep, decimals, 100 * right);
  return how;
}

}  // namespace cw::listen
