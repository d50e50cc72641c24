#pragma once

// Made-up keying evidence for the listener's tests: the steps that the tone
// tracking would give for a clean tone keyed as told, without noise.

#include <complex>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "listen/keying_evidence.hpp"
#include "listen/morse_code.hpp"

namespace cw::listen::test {

inline constexpr int kSamplesPerStep = 8;
inline constexpr double kRate = 500;
inline constexpr int kStepsPerUnit = 4;

// Steps of a clean tone, key-down where `down(step)`, of the amplitude
// `amplitude(step)`, turned back by the frequency the tracking took,
// `tracked_hz(step)`, while the tone stayed where it was.
template <typename Down, typename Amplitude, typename Tracked>
std::vector<KeyingEvidence::Step> keyed_steps(int count, Down down, Amplitude amplitude,
                                              Tracked tracked_hz, float noise = 1e-4f) {
  std::vector<KeyingEvidence::Step> steps;
  double phase = 0;
  for (int t = 0; t < count; ++t) {
    const auto hz = static_cast<float>(tracked_hz(t));
    const std::complex<double> sum =
        down(t) ? std::polar(amplitude(t) * kSamplesPerStep, -phase) : 0.0;
    steps.push_back({std::complex<float>(sum), noise, 1.0f, 0.0f, hz});
    phase += 2 * std::numbers::pi * hz * kSamplesPerStep / kRate;
  }
  return steps;
}

inline auto constant(double value) {
  return [value](int) { return value; };
}

// The units of `text` keyed as machine Morse, '1' a unit of key-down and
// '0' one of silence: words parted by blanks, `before` and `after` units of
// silence around it.
inline std::string morse_units(std::string_view text, int before, int after) {
  std::string units(before, '0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (i > 0)
      units += std::string(text[i - 1] == ' ' ? kWordGapUnits : kCharacterGapUnits, '0');
    const std::string_view pattern = morse_pattern(text[i]);
    for (std::size_t e = 0; e < pattern.size(); ++e) {
      if (e > 0) units += std::string(kElementGapUnits, '0');
      units += std::string(pattern[e] == '-' ? kDashUnits : 1, '1');
    }
  }
  return units + std::string(after, '0');
}

// Steps of `units` (as morse_units gives them), at full strength.
inline std::vector<KeyingEvidence::Step> unit_steps(std::string_view units) {
  return keyed_steps(
      kStepsPerUnit * static_cast<int>(units.size()),
      [units](int t) { return units[t / kStepsPerUnit] == '1'; }, constant(1),
      constant(0), 0.05f);
}

}  // namespace cw::listen::test
