#pragma once

// Whether a frame or a word heard is written as heard (sure) or as a "#"
// line, and why: every rule of that verdict in one place, as pure
// functions of what was measured of it, so that each rule can be tried at
// its edge.
//
// A frame is sure only where all of this holds: it is a frame's length; a
// word gap's silence parts it from what was keyed before and after it (a
// pause where the stretch began or ended counts as one; where the input
// ended or cut the stretch, a word gap's silence must have been heard); no
// two of its characters are parted by a gap so long that an element was
// lost in it; no mark of the reading over all of Morse lies within that
// word gap either side (a call sign keyed into it); no audio was lost
// within it; and the probability that its reading is wrong (from the
// search's rivals of every character and pair) is below the bound asked
// for. A probability never makes a frame sure that another rule refuses.
// A word is sure where no audio was lost within it, the input did not cut
// it short, no gap inside it is so long that it may part two words, it has
// the shape of a word the beacon sends, a call sign is not followed by a
// short word that may be its own end, and its probability of being wrong
// is below the bound.

#include <cstddef>
#include <span>
#include <string>

#include "listen/keying_evidence.hpp"

namespace cw::listen {

// The gap that parts a frame from what is keyed around it [gap units]:
// longer than the longest character gap the search allows (5 units).
inline constexpr double kFrameGapUnits = 5;
// The longest gap between two of a frame's characters [gap units]: a
// character gap strays from its 3 units by a step or so through noise; one
// longer than this lost an element to a dropout, a fade or the noise (a
// weak first or last dot), and the characters either side may be others.
inline constexpr double kLongestGapInFrameUnits = 4;

// The bounds a frame line's probability of being wrong may be asked to stay
// under: below the least, no calibration could show that the bound holds
// (with none wrong, that takes 3.84 over the bound frames, 38,400 at the
// least); above one half, a reading likelier wrong than right would be
// written.
inline constexpr double kLeastSureBound = 1e-4;
inline constexpr double kLargestSureBound = 0.5;
// The bound taken unless one is asked for: from the calibration
// (docs/benchmarks.md), every condition writes under 0.1 % of its frame
// lines wrong.
inline constexpr double kDefaultSureBound = 1e-3;

// Why a line is not sure; `none` where it is.
enum class Doubt {
  none,
  short_of_a_frame,   // fewer characters than a frame holds
  not_parted,         // keying before or after it nearer than a word gap
  cut_short,          // the input ended, or cut the stretch, before a word gap's silence
  gap_inside,         // a gap inside it long enough to have lost an element
  parted_inside,      // a word with a gap inside it that may part two words
  keying_beside,      // marks that the hexadecimal reading did not hear beside it
  lost_audio,         // audio lost within it
  likely_wrong,       // its probability of being wrong is not below the bound
  not_a_beacon_word,  // no word of a shape the beacon sends around its frames
  no_call_sign,       // a "DE" with no call sign heard surely after it
  no_de,              // a call sign with no "DE" heard surely before it
  frame_length,       // words as long as a frame line, which would pass for one
  piece,              // what the reading over all of Morse heard beside a frame
};

struct Verdict {
  Doubt doubt;
  bool sure() const { return doubt == Doubt::none; }
};

// What was measured of a frame heard, in the stretch's steps.
struct FrameMeasure {
  std::size_t characters;  // how many it holds
  // The silence before its first mark and after its last, up to the
  // nearest character of the reading, or to the stretch's edge.
  int gap_before;
  int gap_after;
  // Whether that silence runs to the stretch's edge, and whether a pause
  // came there (not the input's start or end, nor a cut for length).
  bool open_before;
  bool open_after;
  bool pause_before;
  bool pause_after;
  int widest_inside;  // the widest gap between two of its characters
  // Steps from its first mark back to the end of the nearest mark of the
  // reading over all of Morse before it, and from its last mark on to the
  // start of the nearest after it; large where there is none.
  int foreign_before;
  int foreign_after;
  int lost;      // steps of lost audio among its characters' steps
  double wrong;  // the probability that its reading is wrong
};

// How far the nearest marks of another reading lie from a frame over
// `frame`: steps from its first mark back to the end of the nearest of
// `marks` that ends by then, and from its last mark on to the start of the
// nearest that starts after it; a mark that overlaps the frame is one of
// its own. Largest int: none.
struct Beside {
  int before;
  int after;
};
Beside keying_beside(std::span<const StepRange> marks, StepRange frame);

// `gap_steps_per_unit`: steps a unit of the gaps between characters;
// `bound`: the probability of being wrong a sure line must stay under.
Verdict judge_frame(const FrameMeasure& frame, double gap_steps_per_unit, double bound);

// What was measured of a word heard.
struct WordMeasure {
  bool beacon_shape;  // "DE", or shaped as a call sign
  bool cut;           // the last word of a stretch that the input cut short
  int widest_inside;  // the widest gap between two of its characters
  // Whether a call sign has a short word keyed right after it that makes a
  // call sign with it: the rest of it, perhaps, parted by a long gap.
  bool stray_after;
  int lost;      // steps of lost audio among its characters' steps
  double wrong;  // the probability that its reading is wrong
};

Verdict judge_word(const WordMeasure& word, double gap_steps_per_unit, double bound);

// What a "#" line says of its doubt: why it is not sure and, where the
// search weighed it, how likely its reading is to be right ("lost audio",
// "99.68 % right", "cut short, 97.0 % right").
std::string doubt_text(Doubt doubt, double wrong);

}  // namespace cw::listen
