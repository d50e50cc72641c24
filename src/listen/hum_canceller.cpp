#include "listen/hum_canceller.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "listen/fftw_handles.hpp"
#include "listen/quantile.hpp"
#include "listen/tone_search.hpp"

namespace cw::listen {

namespace {

// How much audio the hum is looked for in [s]: a spectrum of 0.1 Hz bins.
constexpr double kLearnSeconds = 8;
// The fundamentals looked at [Hz]: the mains' 50 and 60 Hz, a few percent
// either way, in steps of this [Hz].
constexpr double kLowestHumHz = 48;
constexpr double kHighestHumHz = 62;
constexpr double kHumStepHz = 0.005;
// The harmonics taken out lie from here to there [Hz]: a receiver's
// passband, where the beacon's tone may be.
constexpr double kLowestHarmonicHz = 150;
constexpr double kHighestHarmonicHz = 3000;
// A hum is there where this many harmonics stand this many times (20 dB)
// above the bins around them, from the second to the twentieth bin either
// side: a keyed tone makes one such line, a carrier one, noise none.
constexpr int kLeastHarmonics = 12;
constexpr double kHarmonicAboveMedian = 100;
constexpr std::size_t kLineBins = 2;
constexpr std::size_t kAroundBins = 20;
// Each harmonic's amplitude is the mean over about this long [s]: a keyed
// tone 3 Hz away turns against it 3 times a second and leaves a twentieth
// of itself in the mean.
constexpr double kAveragingSeconds = 1;
// The phasors are brought back to unit length this often [samples]: their
// rounding grows by about 1e-16 a turn.
constexpr std::size_t kRenormaliseSamples = 4096;

}  // namespace

HumCanceller::HumCanceller(int sample_rate)
    : sample_rate_(sample_rate),
      learn_samples_(static_cast<std::size_t>(kLearnSeconds * sample_rate)) {}

void HumCanceller::push(std::span<const float> samples, std::vector<float>& out) {
  if (decided_) {
    cancel(samples, out);
    return;
  }
  held_.insert(held_.end(), samples.begin(), samples.end());
  if (held_.size() >= learn_samples_) {
    decide();
    std::vector<float> held;
    held.swap(held_);
    cancel(held, out);
  }
}

void HumCanceller::finish(std::vector<float>& out) {
  if (decided_) return;
  decide();
  std::vector<float> held;
  held.swap(held_);
  cancel(held, out);
}

void HumCanceller::decide() {
  decided_ = true;
  const std::size_t n = held_.size();
  if (n < static_cast<std::size_t>(sample_rate_)) return;  // under a second: none
  FftwRealBuffer in(fftwf_alloc_real(n));
  FftwComplexBuffer spectrum(fftwf_alloc_complex(n / 2 + 1));
  FftwPlan plan(fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.get(), spectrum.get(),
                                      FFTW_ESTIMATE));
  std::copy(held_.begin(), held_.end(), in.get());
  fftwf_execute(plan.get());
  const double bin_hz = static_cast<double>(sample_rate_) / static_cast<double>(n);
  const auto top = std::min(kHighestHarmonicHz, sample_rate_ / 2.0 - 100);
  std::vector<float> power(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k)
    power[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
  const auto first = static_cast<std::size_t>(kLowestHarmonicHz / bin_hz);
  const auto last = static_cast<std::size_t>(top / bin_hz);
  if (last <= first + 2) return;
  // A harmonic is a narrow line: its bin far above the bins around it (a
  // keyed tone's sidebands, broad, stand far above the spectrum's median
  // for hundreds of hertz, but no bin of them far above its neighbours).
  std::vector<double> running(power.size() + 1, 0.0);
  for (std::size_t k = 0; k < power.size(); ++k) running[k + 1] = running[k] + power[k];
  const auto around = [&](std::size_t k) {
    const std::size_t from = k - std::min(k, kAroundBins);
    const std::size_t to = std::min(power.size(), k + kAroundBins + 1);
    const std::size_t inner_from = k - std::min(k, kLineBins);
    const std::size_t inner_to = std::min(power.size(), k + kLineBins + 1);
    const double outer = running[to] - running[from];
    const double inner = running[inner_to] - running[inner_from];
    const auto count = static_cast<double>((to - from) - (inner_to - inner_from));
    return std::max(1e-30, (outer - inner) / std::max(1.0, count));
  };
  // How far a harmonic's place stands above the bins around it.
  const auto at = [&](double hz) {
    const auto k = static_cast<std::size_t>(std::lround(hz / bin_hz));
    if (k < 1 || k + 1 > n / 2) return 0.0;
    return static_cast<double>(std::max({power[k - 1], power[k], power[k + 1]})) /
           around(k);
  };
  double best_hz = 0;
  int best_count = 0;
  double best_sum = 0;
  for (double f0 = kLowestHumHz; f0 <= kHighestHumHz; f0 += kHumStepHz) {
    int count = 0;
    double sum = 0;
    for (double hz = std::ceil(kLowestHarmonicHz / f0) * f0; hz < top; hz += f0) {
      const double p = at(hz);
      count += p > kHarmonicAboveMedian ? 1 : 0;
      sum += std::log(std::max(p, 1.0));
    }
    if (count > best_count || (count == best_count && sum > best_sum)) {
      best_hz = f0;
      best_count = count;
      best_sum = sum;
    }
  }
  if (best_count < kLeastHarmonics) return;
  // The fundamental to a small share of a bin: each strong harmonic's peak
  // placed between its bins, the harmonics' places fitted by one
  // fundamental (least squares through 0). A harmonic a twentieth of a
  // hertz off turns against its mean by a third of a cycle over it.
  double sum_kf = 0, sum_kk = 0;
  for (double hz = std::ceil(kLowestHarmonicHz / best_hz) * best_hz; hz < top;
       hz += best_hz) {
    auto k = static_cast<std::size_t>(std::lround(hz / bin_hz));
    if (k < 2 || k + 2 > n / 2) continue;
    if (power[k - 1] > power[k]) --k;
    if (power[k + 1] > power[k]) ++k;
    if (power[k] / around(k) <= kHarmonicAboveMedian) continue;
    const double peak =
        (static_cast<double>(k) + peak_offset(std::log(power[k - 1]), std::log(power[k]),
                                              std::log(power[k + 1]))) *
        bin_hz;
    const double harmonic = std::round(hz / best_hz);
    sum_kf += harmonic * peak;
    sum_kk += harmonic * harmonic;
  }
  if (sum_kk > 0) best_hz = sum_kf / sum_kk;
  hum_hz_ = best_hz;
  for (double hz = std::ceil(kLowestHarmonicHz / best_hz) * best_hz; hz < top;
       hz += best_hz) {
    turns_.push_back(std::polar(1.0, 2 * std::numbers::pi * hz / sample_rate_));
    phasors_.emplace_back(1.0, 0.0);
    amplitudes_.emplace_back(0.0, 0.0);
  }
  // The amplitudes learnt first over what was held, so that its start is
  // cancelled too.
  std::vector<float> ignored;
  cancel(held_, ignored);
  for (auto& p : phasors_) p = {1.0, 0.0};
}

void HumCanceller::cancel(std::span<const float> samples, std::vector<float>& out) {
  if (turns_.empty()) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  const double share = 1 / (kAveragingSeconds * sample_rate_);
  const std::size_t count = turns_.size();
  for (float s : samples) {
    double hum = 0;
    for (std::size_t h = 0; h < count; ++h) {
      std::complex<double>& a = amplitudes_[h];
      std::complex<double>& p = phasors_[h];
      // A real sample holds half of each harmonic's phasor, and half of its
      // conjugate.
      a += (static_cast<double>(s) * std::conj(p) - a) * share;
      hum += 2 * (a * p).real();
      p *= turns_[h];
    }
    out.push_back(static_cast<float>(s - hum));
    if (++since_renormalised_ >= kRenormaliseSamples) {
      since_renormalised_ = 0;
      for (auto& p : phasors_) p /= std::abs(p);
    }
  }
}

}  // namespace cw::listen
