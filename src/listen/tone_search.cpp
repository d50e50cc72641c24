#include "tone_search.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace cw::listen {

Tone find_tone(std::span<const float> samples, int sample_rate) {
  // About 4 Hz a bin: narrow enough for the tone to stand out of the noise,
  // wide enough for a tone that wanders a little.
  int size = 256;
  while (size < sample_rate / 4) size *= 2;
  if (samples.size() < static_cast<std::size_t>(size)) return {};

  float* in = fftwf_alloc_real(size);
  fftwf_complex* out = fftwf_alloc_complex(size / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
  std::vector<double> power(size / 2 + 1, 0.0);
  for (std::size_t start = 0; start + size <= samples.size(); start += size / 2) {
    for (int i = 0; i < size; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size);
      in[i] = static_cast<float>(samples[start + i] * hann);
    }
    fftwf_execute(plan);
    for (int k = 0; k <= size / 2; ++k)
      power[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);

  const double bin_hz = static_cast<double>(sample_rate) / size;
  const int low = static_cast<int>(200 / bin_hz);
  const int high = std::min(size / 2 - 2, static_cast<int>(3000 / bin_hz));
  if (high <= low + 2) return {};
  // A wandering tone spreads over a few bins: compare sums of three.
  int peak = low + 1;
  auto band = [&](int k) { return power[k - 1] + power[k] + power[k + 1]; };
  for (int k = low + 1; k < high; ++k) {
    if (band(k) > band(peak)) peak = k;
  }
  std::vector<double> range(power.begin() + low, power.begin() + high);
  std::nth_element(range.begin(), range.begin() + range.size() / 2, range.end());
  const double median = std::max(range[range.size() / 2], 1e-30);
  // The peak's centre, between bins, from the parabola through three.
  const double a = power[peak - 1], b = power[peak], c = power[peak + 1];
  const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
  return {(peak + std::clamp(shift, -0.5, 0.5)) * bin_hz,
          10 * std::log10(band(peak) / 3 / median)};
}

}  // namespace cw::listen
