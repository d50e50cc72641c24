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

// A peak this far above the median is taken for a beacon: noise alone
// stays within about 1 dB (measured on generated noise at 8 and 48 kHz).
inline constexpr double kMinToneProminenceDb = 3;

}  // namespace cw::listen
