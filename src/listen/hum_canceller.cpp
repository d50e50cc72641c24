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
// The fundamentals looked at [Hz]: the mains' 50 and 60 Hz, 5 percent
// either way (a buzz made by a converter's own clock wanders further than
// the mains), in steps of this [Hz].
constexpr double kLowestHumHz = 47.5;
constexpr double kHighestHumHz = 63;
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
// Each harmonic's amplitude is the mean over about this long [s] of the
// blocks that lie near it.
constexpr double kAveragingSeconds = 1;
// A block of audio is this long [s]: a harmonic's amplitude over it is
// measured in about 50 Hz, so that a keyed tone on the harmonic's own
// frequency, or near it, moves the block's amplitude away from the hum's
// while it is keyed (even at 0 dB in 2500 Hz), and short enough for a dot
// at 40 WPM to cover one.
constexpr double kBlockSeconds = 0.02;
// The hum's own amplitude is where the blocks crowd the closest: the mean
// of this share of the blocks nearest to it, the search begun at the
// blocks' median and brought in this many times. A keyed tone on a
// harmonic makes a second crowd of blocks, smaller: the key is up longer
// than down.
constexpr double kCrowdShare = 0.3;
constexpr int kCrowdSteps = 12;
// A block is the hum's where it lies within this many times the distance
// of the nearest quarter of the blocks from the hum's amplitude (about 3
// sigma of the noise in the block: 1 % of the hum's own blocks are
// turned away); the others hold a tone, a burst or the AGC's swing and
// teach nothing.
constexpr double kQuartilesInGate = 4;
// A harmonic whose blocks all lie far away for this long [s] has changed
// (a line that stays is hum): it is followed again. No keyed mark lasts
// so long.
constexpr double kRelockSeconds = 3;

}  // namespace

HumCanceller::HumCanceller(int sample_rate)
    : sample_rate_(sample_rate),
      learn_samples_(static_cast<std::size_t>(kLearnSeconds * sample_rate)),
      block_samples_(std::max<std::size_t>(
          1, static_cast<std::size_t>(kBlockSeconds * sample_rate))) {}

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
       hz += best_hz)
    harmonics_.push_back(
        {.turn = std::polar(1.0, 2 * std::numbers::pi * hz / sample_rate_)});
  learn(held_);
}

void HumCanceller::learn(std::span<const float> samples) {
  const std::size_t block = block_samples_;
  const std::size_t blocks = samples.size() / block;
  if (blocks == 0) return;
  std::vector<std::complex<double>> values(blocks);
  std::vector<double> distances(blocks);
  for (Harmonic& h : harmonics_) {
    std::complex<double> phasor = 1.0;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::complex<double> sum = 0;
      for (std::size_t i = b * block; i < (b + 1) * block; ++i) {
        sum += static_cast<double>(samples[i]) * std::conj(phasor);
        phasor *= h.turn;
      }
      values[b] = sum / static_cast<double>(block);
      if (b % 8 == 7) phasor /= std::abs(phasor);
    }
    h.amplitude = crowd_centre(values, distances);
    for (std::size_t b = 0; b < blocks; ++b)
      distances[b] = std::abs(values[b] - h.amplitude);
    const auto quarter = distances.begin() + static_cast<std::ptrdiff_t>(blocks / 4);
    std::nth_element(distances.begin(), quarter, distances.end());
    h.gate = std::max(1e-12, kQuartilesInGate * *quarter);
  }
}

std::complex<double> HumCanceller::crowd_centre(
    std::span<const std::complex<double>> values, std::vector<double>& distances) {
  const std::size_t n = values.size();
  std::vector<double> re(n), im(n);
  for (std::size_t b = 0; b < n; ++b) {
    re[b] = values[b].real();
    im[b] = values[b].imag();
  }
  std::complex<double> centre(quantile(std::span<double>(re), 0.5),
                              quantile(std::span<double>(im), 0.5));
  const std::size_t crowd = std::max<std::size_t>(
      1, static_cast<std::size_t>(kCrowdShare * static_cast<double>(n)));
  std::vector<std::size_t> order(n);
  for (int step = 0; step < kCrowdSteps; ++step) {
    for (std::size_t b = 0; b < n; ++b) {
      distances[b] = std::abs(values[b] - centre);
      order[b] = b;
    }
    std::nth_element(
        order.begin(), order.begin() + static_cast<std::ptrdiff_t>(crowd - 1),
        order.end(),
        [&](std::size_t x, std::size_t y) { return distances[x] < distances[y]; });
    std::complex<double> sum = 0;
    for (std::size_t k = 0; k < crowd; ++k) sum += values[order[k]];
    centre = sum / static_cast<double>(crowd);
  }
  return centre;
}

void HumCanceller::cancel(std::span<const float> samples, std::vector<float>& out) {
  if (harmonics_.empty()) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  const double share = kBlockSeconds / kAveragingSeconds;
  const auto relock = static_cast<int>(kRelockSeconds / kBlockSeconds);
  const double per_block = 1 / static_cast<double>(block_samples_);
  for (float s : samples) {
    double hum = 0;
    for (Harmonic& h : harmonics_) {
      h.block_sum += static_cast<double>(s) * std::conj(h.phasor);
      // A real sample holds half of each harmonic's phasor, and half of its
      // conjugate.
      hum += 2 * (h.amplitude * h.phasor).real();
      h.phasor *= h.turn;
    }
    out.push_back(static_cast<float>(s - hum));
    if (++in_block_ < block_samples_) continue;
    in_block_ = 0;
    for (Harmonic& h : harmonics_) {
      const std::complex<double> value = h.block_sum * per_block;
      h.block_sum = 0;
      h.phasor /= std::abs(h.phasor);
      if (std::abs(value - h.amplitude) > h.gate && ++h.turned_away < relock) continue;
      h.turned_away = 0;
      h.amplitude += (value - h.amplitude) * share;
    }
  }
}

}  // namespace cw::listen
