#pragma once

// Finds the keying speed of machine-sent Morse: every key-down and key-up
// begins on a grid of one unit, so the moments where the keying changes
// recur at multiples of the unit, and their spectrum has lines at the
// unit's rate and its harmonics. The speed is the rate in 9 to 42 WPM
// whose lines are the strongest, never half of a rate that has a line of
// its own, and of it and its near relations (a third, half, two thirds,
// three halves, twice and three times its rate) the one that the marks'
// lengths fit.
//
// Keying as it comes strays from that grid: weight lengthens every mark and
// shortens every gap by as much, a hand stretches dashes and gaps its own
// way. The marks and the gaps are then measured apart: the dots' and the
// dashes' lengths, and the gaps' within characters, between them and
// between words, each the middle of its own cluster. A dot and the gap
// after it always last two units together, whatever the weight and
// however the levels blur the edges (what one gains the other loses), and
// that sum gives the unit.
//
// The same sums tell the speed where the lines do not: from one mark's
// beginning to the next lasts two, four or six units of machine keying.
// Short calls between pauses (a contest station's) or other stations beside
// leave the strongest lines at a half or a third of the unit's rate, and
// keying faster than 42 WPM has its lines beyond those looked at; where the
// marks begin on a grid that is clearly faster than the lines' and holds
// many more of them, as tightly as a machine keys (up to 60 WPM), that grid
// gives the unit.

#include <span>

#include "listen/keying_timing.hpp"
#include "listen/morse_code.hpp"

namespace cw::listen {

// `levels`: the tone's energy against the noise's over windows of
// `window_seconds`, every `step_seconds`. Gives the unit in seconds
// (kDotSecondsTimesWpm / WPM), or 0 when the levels are too short.
double find_unit_seconds(std::span<const float> levels, double step_seconds,
                         double window_seconds);

// The unit that the gaps between characters and words are keyed in, for
// the same levels and a unit of `unit_seconds`: the unit itself, or longer
// where the characters are sent fast and the gaps between them stretched
// (Farnsworth spacing). A character gap is 3 of these units, a word gap 7.
// Measured on the pauses of the keying that are longer than a gap between
// elements: their median, a character gap, over 3.
double find_gap_unit_seconds(std::span<const float> levels, double step_seconds,
                             double unit_seconds);

// The lengths of the marks and gaps in the same levels as measured, where
// they form clusters that Morse keying makes (dots and dashes in both
// kinds, gaps within characters as many as a dot's neighbours, each
// cluster tight); otherwise machine keying in `unit_seconds` with its
// gaps in `gap_unit_seconds`.
KeyingTiming measure_keying(std::span<const float> levels, double step_seconds,
                            double window_seconds, double unit_seconds,
                            double gap_unit_seconds);

inline double wpm_of_unit(double unit_seconds) {
  return kDotSecondsTimesWpm / unit_seconds;
}

}  // namespace cw::listen
