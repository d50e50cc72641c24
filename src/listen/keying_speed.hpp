#pragma once

// Finds the keying speed of machine-sent Morse: every key-down and key-up
// begins on a grid of one unit, so the moments where the keying changes
// recur at multiples of the unit, and their spectrum has lines at the
// unit's rate and its harmonics. The speed is the rate in 11 to 32 WPM
// whose lines are the strongest, and never half of a rate that has a line
// of its own.

#include <span>

namespace cw::listen {

// `levels`: the tone's energy against the noise's, every `step_seconds`.
// Gives the unit in seconds (1.2 / WPM), or 0 when the levels are too short.
double find_unit_seconds(std::span<const float> levels, double step_seconds);

inline double wpm_of_unit(double unit_seconds) { return 1.2 / unit_seconds; }

}  // namespace cw::listen
