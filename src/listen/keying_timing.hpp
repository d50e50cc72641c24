#pragma once

// How a transmitter keys: each element's and gap's usual length, in
// whatever unit of time the user of it counts (seconds where the keying is
// measured, evidence steps where it is searched). Keying as it comes
// (weight, a hand's own rhythm) strays from machine keying's whole units.

#include "listen/morse_code.hpp"

namespace cw::listen {

struct KeyingTiming {
  double dot;
  double dash;
  double element_gap;
  double character_gap;
  double word_gap;
  // How far the lengths stray (jitter, a hand), as a share of their own
  // (standard deviation), where the keying showed it plainly; 0 where it
  // did not.
  double spread = 0;
  // How far the dashes stray, as a share of their own, where that was
  // measured with `spread`; 0 where not. Jitter moves every edge alike and
  // a dash by the share of a unit a dot strays by; a hand stretches a dash
  // as it stretches a dot, by a share of its own.
  double dash_spread = 0;
  // The same of the gaps between characters.
  double character_gap_spread = 0;

  // The unit: a dot and the gap after it last two, whatever the weight.
  double unit() const { return (dot + element_gap) / 2; }
  // The unit the gaps between characters and words are keyed in: a dot and
  // a character gap last one unit and three of these.
  double gap_unit() const { return (dot + character_gap - unit()) / kCharacterGapUnits; }

  // How far `measured`'s lengths stray, taken for these lengths.
  void take_spreads_of(const KeyingTiming& measured) {
    spread = measured.spread;
    dash_spread = measured.dash_spread;
    character_gap_spread = measured.character_gap_spread;
  }

  // The same keying counted in a unit `per` times smaller (seconds to
  // steps: the steps a second).
  KeyingTiming times(double per) const {
    return {.dot = dot * per,
            .dash = dash * per,
            .element_gap = element_gap * per,
            .character_gap = character_gap * per,
            .word_gap = word_gap * per,
            .spread = spread,
            .dash_spread = dash_spread,
            .character_gap_spread = character_gap_spread};
  }

  // Machine keying in `unit`, its character and word gaps in `gap_unit`
  // (more for Farnsworth spacing; 0: the same).
  static KeyingTiming machine(double unit, double gap_unit = 0) {
    const double g = gap_unit > 0 ? gap_unit : unit;
    return {.dot = unit,
            .dash = kDashUnits * unit,
            .element_gap = kElementGapUnits * unit,
            .character_gap = kCharacterGapUnits * g,
            .word_gap = kWordGapUnits * g};
  }
};

}  // namespace cw::listen
