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

}  // namespace

Tone find_tone(std::span<const float> samples, int sample_rate) {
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
  for (int k = 0; k <= size / 2; ++k) power[k] -= frames * least[k];

  const double bin_hz = static_cast<double>(sample_rate) / size;
  const int low = static_cast<int>(kLowestHz / bin_hz);
  const int high = std::min(size / 2 - 2, static_cast<int>(kHighestHz / bin_hz));
  if (high <= low + 2) return {};
  std::vector<double> range(power.begin() + low, power.begin() + high);
  const double middle = std::max(median<double>(range), 1e-30);  // never 0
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

}  // namespace cw::listen
