#include "listen/tone_search.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "listen/quantile.hpp"

namespace cw::listen {

namespace {

// The widest bin [Hz]: narrow enough for the tone to stand out of the
// noise, wide enough for a tone that wanders a little.
constexpr int kWidestBinHz = 4;
// The smallest FFT, for the lowest sample rates.
constexpr int kSmallestSize = 256;
// The band a beacon's tone is looked for in [Hz]: where receivers put it.
constexpr double kLowestHz = 200;
constexpr double kHighestHz = 3000;
// Half the band a wandering tone sweeps [Hz]: the generator's and the
// satellites' wander of up to 30 Hz either way.
constexpr double kWanderHz = 30;
// The bins either side of a steady tone's that its band takes in.
constexpr int kSteadyHalfBins = 1;
// A line within this of a signal held [dB] is none of its skirt, whatever
// stands on the other side (stations keyed alike, equally far apart): its
// skirt lies 20 dB and more below it where another signal is looked for.
constexpr double kSkirtBelowDb = 15;
// Another signal stands this far above the band as far to the other side
// of a signal held [dB]: a keyed tone's skirt is the same either side of it
// to a dB or two, and a station clear of the noise (6 dB) stands out of
// noise there.
constexpr double kMirrorDb = 6;

}  // namespace

namespace {

// The averaged power spectrum of the keyed lines: each bin less what it
// held in every frame (that, `steady`); the band looked in, [low, high)
// bins, and the median over it. Empty where the audio is too short. A
// strong carrier's power wavers with the noise on it, and what is left of
// it over its least stands out as if keyed: a keyed line is one whose
// bins hold more above their least than the least itself (a keyed tone's
// least is the noise's, or a share of its own where it never pauses).
struct KeyedSpectrum {
  std::vector<double> power;
  std::vector<double> steady;
  double bin_hz = 0;
  int low = 0;
  int high = 0;
  double middle = 0;
};

KeyedSpectrum keyed_spectrum(std::span<const float> samples, int sample_rate) {
  int size = kSmallestSize;
  while (size < sample_rate / kWidestBinHz) size *= 2;
  if (samples.size() < static_cast<std::size_t>(size)) return {};

  float* in = fftwf_alloc_real(size);
  fftwf_complex* out = fftwf_alloc_complex(size / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
  std::vector<double> power(size / 2 + 1, 0.0);
  std::vector<double> least(size / 2 + 1, std::numeric_limits<double>::infinity());
  int frames = 0;
  for (std::size_t start = 0; start + size <= samples.size(); start += size / 2) {
    for (int i = 0; i < size; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size);
      in[i] = static_cast<float>(samples[start + i] * hann);
    }
    fftwf_execute(plan);
    for (int k = 0; k <= size / 2; ++k) {
      const double p = out[k][0] * out[k][0] + out[k][1] * out[k][1];
      power[k] += p;
      least[k] = std::min(least[k], p);
    }
    ++frames;
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  // A line that never keys is no beacon: what a bin held in every frame
  // (a steady carrier's power; next to nothing for noise or a keyed tone,
  // which pauses somewhere) is taken out.
  std::vector<double> steady(size / 2 + 1);
  for (int k = 0; k <= size / 2; ++k) {
    steady[k] = frames * least[k];
    power[k] -= steady[k];
  }

  const double bin_hz = static_cast<double>(sample_rate) / size;
  const int low = static_cast<int>(kLowestHz / bin_hz);
  const int high = std::min(size / 2 - 2, static_cast<int>(kHighestHz / bin_hz));
  if (high <= low + 2) return {};
  std::vector<double> range(power.begin() + low, power.begin() + high);
  const double middle = std::max(median<double>(range), 1e-30);  // never 0
  return {std::move(power), std::move(steady), bin_hz, low, high, middle};
}

}  // namespace

Tone find_tone(std::span<const float> samples, int sample_rate) {
  const KeyedSpectrum spectrum = keyed_spectrum(samples, sample_rate);
  if (spectrum.power.empty()) return {};
  const std::vector<double>& power = spectrum.power;
  const double bin_hz = spectrum.bin_hz;
  const int low = spectrum.low;
  const int high = spectrum.high;
  const double middle = spectrum.middle;
  // The strongest band, as a mean over its bins against the median: three
  // bins for a steady tone, and 60 Hz for one that wanders (its power is
  // spread over the band it sweeps).
  auto strongest = [&](int half) {
    int peak = low + half;
    double peak_sum = -1;
    for (int k = low + half; k < high - half; ++k) {
      double sum = 0;
      for (int j = -half; j <= half; ++j) sum += power[k + j];
      if (sum > peak_sum) {
        peak_sum = sum;
        peak = k;
      }
    }
    return std::pair{peak, 10 * std::log10(peak_sum / (2 * half + 1) / middle)};
  };
  const int wide_half =
      std::max(kSteadyHalfBins + 1, static_cast<int>(kWanderHz / bin_hz));
  auto [peak, prominence] = strongest(kSteadyHalfBins);
  const auto [wide_peak, wide_prominence] = strongest(wide_half);
  if (wide_prominence > prominence) {
    // The wandering tone's middle: the strongest bin within the band.
    peak = wide_peak;
    for (int k = wide_peak - wide_half; k <= wide_peak + wide_half; ++k) {
      if (power[k] > power[peak]) peak = k;
    }
    return {peak * bin_hz, wide_prominence};
  }
  // The peak's centre, between bins.
  return {(peak + peak_offset(power[peak - 1], power[peak], power[peak + 1])) * bin_hz,
          prominence};
}

namespace {

// The drift is seen from the keyed line's peak in the first and in the
// last this many seconds of the audio [s]: a transmission's worth of marks
// in most (pauses last 3 s), its spread at 20 Hz a second under 100 Hz.
constexpr double kDriftEdgeSeconds = 4;
// The peak is looked for this far either side of the signal's [Hz]: its
// drift over 20 s at 20 Hz a second.
constexpr double kDriftReachHz = 400;
// The middle seconds' peak lies this close to half-way between the first
// and the last: this many hertz and this share of the drift seen, a
// Doppler curve's bend over 20 s and the peaks' spread over their seconds.
constexpr double kDriftMiddleHz = 20;
constexpr double kDriftMiddleShare = 0.25;

// The strongest three bins of `spectrum` within kDriftReachHz of `hz`, and
// how far they stand above the median [dB].
std::pair<double, double> peak_near(std::span<const float> samples, int sample_rate,
                                    double hz) {
  const KeyedSpectrum spectrum = keyed_spectrum(samples, sample_rate);
  if (spectrum.power.empty()) return {0, 0};
  const int half = kSteadyHalfBins;
  const int from = std::max(spectrum.low + half,
                            static_cast<int>((hz - kDriftReachHz) / spectrum.bin_hz));
  const int to = std::min(spectrum.high - half,
                          static_cast<int>((hz + kDriftReachHz) / spectrum.bin_hz));
  int peak = -1;
  double peak_sum = 0;
  for (int k = from; k < to; ++k) {
    double sum = 0;
    for (int j = -half; j <= half; ++j) sum += spectrum.power[k + j];
    if (peak < 0 || sum > peak_sum) {
      peak = k;
      peak_sum = sum;
    }
  }
  if (peak < 0) return {0, 0};
  return {peak * spectrum.bin_hz,
          10 * std::log10(std::max(peak_sum / (2 * half + 1), 1e-30) / spectrum.middle)};
}

// Where a signal found over all of `samples` near `tone.hz` was at the
// first sample, and how fast it drifts, if it drifts fast.
Tone with_drift(std::span<const float> samples, int sample_rate, Tone tone) {
  const auto edge = static_cast<std::size_t>(kDriftEdgeSeconds * sample_rate);
  if (samples.size() < 3 * edge) return tone;
  const auto [first_hz, first_db] = peak_near(samples.first(edge), sample_rate, tone.hz);
  const auto [last_hz, last_db] = peak_near(samples.last(edge), sample_rate, tone.hz);
  const auto [middle_hz, middle_db] =
      peak_near(samples.subspan((samples.size() - edge) / 2, edge), sample_rate, tone.hz);
  if (first_db < kMinToneProminenceDb || last_db < kMinToneProminenceDb ||
      middle_db < kMinToneProminenceDb)
    return tone;
  const double seconds = static_cast<double>(samples.size() - edge) / sample_rate;
  const double rate = (last_hz - first_hz) / seconds;
  // A drift passes through the middle on its way; a steady tone in a pause
  // at either end leaves another line's peak there, and no such line.
  if (std::abs(rate) < kLeastDriftRate ||
      std::abs(middle_hz - (first_hz + last_hz) / 2) >
          kDriftMiddleHz + kDriftMiddleShare * std::abs(last_hz - first_hz))
    return tone;
  // The first window's peak is where the tone was at its middle.
  return {first_hz - rate * kDriftEdgeSeconds / 2, tone.prominence_db, rate};
}

}  // namespace

namespace {

// Whether the line at bin `k` of `band` stands clear of the skirts of the
// signals held (at `held_hz`): a strong tone's keying spreads a skirt that
// falls away alike either side of it, 29 dB down still 120 Hz off at 35
// WPM, and at +20 dB and more that skirt stood clear of the noise where the
// search for another signal begins, so that the beacon's channel was
// narrowed to keep out a signal that was its own. Another signal is
// kMirrorDb above the band as far to the other side of each held one, or
// within kSkirtBelowDb of it.
bool clear_of_skirts(const std::vector<double>& band, int k,
                     std::span<const double> held_hz, double bin_hz) {
  const double mirror_share = std::pow(10.0, -kMirrorDb / 10);
  const double skirt_share = std::pow(10.0, -kSkirtBelowDb / 10);
  const int size = static_cast<int>(band.size());
  return std::ranges::all_of(held_hz, [&](double hz) {
    const int at = static_cast<int>(std::lround(hz / bin_hz));
    const int mirror = 2 * at - k;
    return (at >= 0 && at < size && band[k] > skirt_share * band[at]) || mirror < 0 ||
           mirror >= size || band[mirror] <= mirror_share * band[k];
  });
}

// Adds to `signals` the keyed lines of `spectrum` (see keyed_spectrum), each
// the strongest three bins left, at least kSignalsApartHz from those taken
// and outside the bands `taken`, until `most` are held or none stands
// clear of the noise and within kOtherWithinDb of `strongest_db`.
void add_keyed_lines(const KeyedSpectrum& spectrum, double strongest_db,
                     std::span<const Band> taken, std::size_t most,
                     std::vector<Tone>& signals) {
  if (spectrum.power.empty()) return;
  const std::vector<double>& power = spectrum.power;
  const int half = kSteadyHalfBins;
  // Only keyed lines (see keyed_spectrum). The beacon's own tone is not
  // held to that: a beacon that keys a long carrier between its messages
  // (the 6 m beacon of the real recordings) holds its least high.
  std::vector<double> band(power.size(), 0.0);
  for (int k = spectrum.low + half; k < spectrum.high - half; ++k) {
    double steady = 0;
    for (int j = -half; j <= half; ++j) {
      band[k] += power[k + j] / (2 * half + 1);
      steady += spectrum.steady[k + j] / (2 * half + 1);
    }
    if (band[k] < steady) band[k] = 0;
  }
  while (signals.size() < most) {
    // The signals held, and those of the bands taken, their middles.
    std::vector<double> held_hz;
    for (const Tone& t : signals) held_hz.push_back(t.hz);
    for (const Band& b : taken) held_hz.push_back((b.low_hz + b.high_hz) / 2);
    int peak = -1;
    for (int k = spectrum.low + half; k < spectrum.high - half; ++k) {
      const double hz = k * spectrum.bin_hz;
      const bool apart =
          std::ranges::all_of(
              signals,
              [&](const Tone& t) { return std::abs(t.hz - hz) >= kSignalsApartHz; }) &&
          std::ranges::none_of(taken, [&](const Band& b) {
            return hz > b.low_hz - kSignalsApartHz && hz < b.high_hz + kSignalsApartHz;
          });
      if (apart && (peak < 0 || band[k] > band[peak]) &&
          clear_of_skirts(band, k, held_hz, spectrum.bin_hz))
        peak = k;
    }
    if (peak < 0) break;
    const double prominence =
        10 * std::log10(std::max(band[peak], 1e-30) / spectrum.middle);
    if (prominence < kMinOtherProminenceDb || prominence < strongest_db - kOtherWithinDb)
      break;
    signals.push_back(
        {(peak + peak_offset(power[peak - 1], power[peak], power[peak + 1])) *
             spectrum.bin_hz,
         prominence});
  }
}

}  // namespace

std::vector<Tone> find_signals(std::span<const float> samples, int sample_rate,
                               double first_hz) {
  std::vector<Tone> signals;
  if (first_hz > 0) {
    signals.push_back({first_hz, 0});
  } else {
    const Tone strongest = find_tone(samples, sample_rate);
    if (strongest.prominence_db < kMinToneProminenceDb) return {};
    signals.push_back(with_drift(samples, sample_rate, strongest));
  }
  add_keyed_lines(keyed_spectrum(samples, sample_rate), signals.front().prominence_db, {},
                  kMostSignals, signals);
  return signals;
}

std::vector<Tone> find_new_signals(std::span<const float> samples, int sample_rate,
                                   std::span<const Band> taken, std::size_t most) {
  const KeyedSpectrum spectrum = keyed_spectrum(samples, sample_rate);
  if (spectrum.power.empty() || most == 0) return {};
  const auto strongest = std::ranges::max_element(spectrum.power.begin() + spectrum.low,
                                                  spectrum.power.begin() + spectrum.high);
  const double strongest_db =
      10 * std::log10(std::max(*strongest, 1e-30) / spectrum.middle);
  std::vector<Tone> found;
  // Steady from the start: with_drift would take a stronger station's
  // peaks near a weak one for its drift, and the mixer's loop learns it.
  add_keyed_lines(spectrum, strongest_db, taken, most, found);
  return found;
}

}  // namespace cw::listen
