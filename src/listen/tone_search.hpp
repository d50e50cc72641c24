#pragma once

// Finds the keyed signals in a stretch of audio: the beacon's tone taken
// first, the strongest peak of its averaged power spectrum between 200 Hz
// and 3000 Hz, narrow for a steady tone or spread over the band that a
// wandering one sweeps; then every other keyed line that stands clear of
// the noise and of the keying skirts of those found, each its own station
// until the listener hears which of them sends frames.

#include <cstddef>
#include <span>
#include <vector>

namespace cw::listen {

struct Tone {
  double hz = 0;
  // How far the peak stands above the spectrum's median, in dB: a beacon
  // stands well clear, noise alone does not.
  double prominence_db = 0;
  // How fast it drifts [Hz a second], where it drifts fast (0 for a steady
  // or wandering tone); `hz` is then where it was at the first sample.
  double hz_per_second = 0;
};

Tone find_tone(std::span<const float> samples, int sample_rate);

// The signals of the audio, the first at `first_hz` (a tone given) or
// where find_tone finds it, the others strongest first; none where no tone
// stands clear of the noise.
std::vector<Tone> find_signals(std::span<const float> samples, int sample_rate,
                               double first_hz);

// A band of the spectrum a signal already followed sweeps [Hz].
struct Band {
  double low_hz = 0;
  double high_hz = 0;
};

// The keyed lines of the audio that stand clear of the noise, strongest
// first, at least kSignalsApartHz outside every band `taken`, at most
// `most` of them: the signals that began after the first were found (a
// satellite rising while another station keys), each taken as steady.
std::vector<Tone> find_new_signals(std::span<const float> samples, int sample_rate,
                                   std::span<const Band> taken, std::size_t most);

// At most this many signals are followed: the beacon and the stations
// nearest it in strength, each costing about what the beacon does.
inline constexpr std::size_t kMostSignals = 3;
// Signals are at least this far apart [Hz]: a drifting or wandering tone's
// own spread, and its keying's sidebands, are not another signal.
inline constexpr double kSignalsApartHz = 120;
// Another signal stands this far above the spectrum's median [dB]: the
// beacon's 3 dB would take noise peaks (up to 2.5 dB over 20 s) for
// stations now and then, and each costs its share of the time.
inline constexpr double kMinOtherProminenceDb = 6;
// and within this of the strongest [dB]: a station 20 dB stronger than the
// beacon leaves its keying's sidebands 30 to 35 dB below it, 120 Hz away
// and more, and they are no signal.
inline constexpr double kOtherWithinDb = 30;
// A tone found drifting by less than this [Hz a second] is taken as
// steady: a tone wandering by 30 Hz either way once in 20 s (the
// generator's, a satellite's wobble) seems to move by up to 3 Hz a second
// from the first seconds to the last, and the tracking follows it alone.
inline constexpr double kLeastDriftRate = 4;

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
