#pragma once

// Parts the keying evidence into stretches between pauses, each to be read
// at once when its pause has come: a small state machine over the steps,
// waiting (nothing heard since the last stretch; only the end of the
// pause is kept) or hearing (a stretch under way, until a pause or its
// greatest length ends it). A step is key-down when the unit of steps
// ending at it is likelier one mark than noise alone.

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "listen/frame_reader.hpp"
#include "listen/keying_evidence.hpp"

namespace cw::listen {

// A pause this many units long ends a stretch of keying: longer than the
// gaps between the words of a transmission, even with jitter.
inline constexpr double kPauseUnits = 10;
// A stretch longer than this many units is read even without a pause: two
// transmissions' worth, so that memory stays bounded on endless keying.
inline constexpr double kLongestStretchUnits = 1600;
// How much of a pause a stretch keeps before its first mark [units]: the
// search needs a little silence to place the first mark's start.
inline constexpr double kHeldPauseUnits = 2;

// A stretch to be read: its steps (held by the segmenter until the next
// step comes), the index of the first of them in all the evidence, and
// whether a pause came before and after it.
struct Stretch {
  std::span<const KeyingEvidence::Step> steps;
  std::size_t first_step;
  Pauses pauses;
};

class StretchSegmenter {
 public:
  using StretchSink = std::function<void(const Stretch&)>;

  // `steps_per_unit` of the elements, `gap_steps_per_unit` of the gaps
  // between characters and words; `samples_per_step` of the baseband.
  StretchSegmenter(double steps_per_unit, double gap_steps_per_unit,
                   int samples_per_step);

  // Takes the next step; gives a stretch that it ends to `read`.
  void push(const KeyingEvidence::Step& step, const StretchSink& read);
  // The evidence has ended: gives the stretch under way, if any, not ended
  // by a pause.
  void finish(const StretchSink& read);

 private:
  void end_stretch(bool ends_in_pause, const StretchSink& read);

  double steps_per_unit_;
  double gap_steps_per_unit_;
  int samples_per_step_;
  std::size_t unit_steps_;
  // The evidence not yet read, and the index of its first step.
  std::vector<KeyingEvidence::Step> pending_;
  std::size_t pending_first_ = 0;
  std::size_t quiet_steps_ = 0;
  bool hearing_ = false;
  // Whether the stretch under way began after a word gap's silence or more.
  bool after_pause_ = false;
};

}  // namespace cw::listen
