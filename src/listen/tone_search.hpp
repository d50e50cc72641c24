#pragma once

// Finds the beacon's tone in a stretch of audio: the strongest peak of its
// averaged power spectrum between 200 Hz and 3000 Hz, narrow for a steady
// tone or spread over the band that a wandering one sweeps.

#include <span>

namespace cw::listen {

struct Tone {
  double hz = 0;
  // How far the peak stands above the spectrum's median, in dB: a beacon
  // stands well clear, noise alone does not.
  double prominence_db = 0;
};

Tone find_tone(std::span<const float> samples, int sample_rate);

// The offset of a spectrum peak's centre from its bin, in bins (within a
// half), from the parabola through the bin's energy `at` and its
// neighbours'; 0 where the three form no peak.
inline double peak_offset(double below, double at, double above) {
  const double curve = below - 2 * at + above;
  if (curve >= 0) return 0;
  const double offset = 0.5 * (below - above) / curve;
  return offset < -0.5 ? -0.5 : (offset > 0.5 ? 0.5 : offset);
}

// A peak this far above the median is taken for a beacon: noise alone
// stays within about 1 dB (measured on generated noise at 8 and 48 kHz).
inline constexpr double kMinToneProminenceDb = 3;

}  // namespace cw::listen
