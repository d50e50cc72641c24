#include "keying_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cw::listen {

namespace {

// How far ahead and behind the tone tracking looks, and over how long the
// levels are measured.
constexpr double kTrackSeconds = 0.3;
constexpr double kLevelSeconds = 3.0;
// The tone shows in the upper energies at its frequency.
constexpr double kToneQuantile = 0.95;

}  // namespace

KeyingEvidence::KeyingEvidence(int window, int hop, double sample_rate, Levels levels)
    : window_(window),
      hop_(hop),
      ridge_(levels.ridge),
      sample_rate_(sample_rate),
      noise_(levels.noise),
      tone_(levels.tone) {
  // Bins a quarter of the filter's width apart: the tone is never far from
  // a bin's centre, and a single bin's noise energy is exponential.
  size_ = 16;
  while (size_ < 4 * window) size_ *= 2;
  const double step_seconds = hop / sample_rate;
  lookahead_ = std::max(1, static_cast<int>(kTrackSeconds / step_seconds));
  // Enough samples for the window of the newest step and the steps held
  // back behind it.
  recent_.assign(static_cast<std::size_t>(window + (lookahead_ + 2) * hop), {0, 0});
  in_ = fftwf_alloc_complex(size_);
  out_ = fftwf_alloc_complex(size_);
  plan_ = fftwf_plan_dft_1d(size_, in_, out_, FFTW_FORWARD, FFTW_ESTIMATE);
  spectra_.assign(2 * lookahead_ + 1, std::vector<float>(size_, 0.0f));
  smoothed_.assign(size_, 0.0);
  power_.assign(size_, 0.0f);
  history_size_ =
      std::max<std::size_t>(16, static_cast<std::size_t>(kLevelSeconds / step_seconds));
  history_.reserve(history_size_);
  noise_history_.reserve(history_size_);
}

KeyingEvidence::~KeyingEvidence() {
  fftwf_destroy_plan(plan_);
  fftwf_free(in_);
  fftwf_free(out_);
}

void KeyingEvidence::push(std::span<const std::complex<float>> samples,
                          std::vector<Step>& out) {
  for (const std::complex<float>& s : samples) {
    recent_[seen_ % recent_.size()] = s;
    ++seen_;
    if (seen_ >= static_cast<std::size_t>(window_) && (seen_ - window_) % hop_ == 0) {
      spectrum(out);
    }
  }
}

void KeyingEvidence::finish(std::vector<Step>& out) {
  // The held-back steps go with what there is of their future.
  for (int i = 0; i < lookahead_ && finalized_ < steps_; ++i) add(nullptr, out);
}

void KeyingEvidence::spectrum(std::vector<Step>& out) {
  // The window in time order, padded with zeros.
  for (int i = 0; i < size_; ++i) {
    const std::complex<float> s =
        i < window_ ? recent_[(seen_ - window_ + i) % recent_.size()] : 0.0f;
    in_[i][0] = s.real();
    in_[i][1] = s.imag();
  }
  fftwf_execute(plan_);
  for (int k = 0; k < size_; ++k)
    power_[k] = out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
  add(power_.data(), out);
}

void KeyingEvidence::add(const float* power, std::vector<Step>& out) {
  std::vector<float>& slot = spectra_[steps_ % spectra_.size()];
  for (int k = 0; k < size_; ++k) {
    const float p = power != nullptr ? power[k] : 0.0f;
    smoothed_[k] += p - slot[k];
    slot[k] = p;
  }
  ++steps_;
  if (steps_ > static_cast<std::size_t>(lookahead_)) finalize(out);
}

// Settles the step `lookahead_` steps back: where the tone was then, and the
// energy there.
void KeyingEvidence::finalize(std::vector<Step>& out) {
  const std::size_t step = steps_ - 1 - lookahead_;
  const std::vector<float>& power = spectra_[step % spectra_.size()];
  auto bin = [this](int k) { return ((k % size_) + size_) % size_; };
  // Away from the band edges, where the resampler's filter falls off.
  const int reach = size_ * 2 / 5;
  int best = ridge_ < 0 ? 0 : ridge_;
  for (int k = -reach; k <= reach; ++k) {
    if (smoothed_[bin(k)] > smoothed_[bin(best)]) best = bin(k);
  }
  // The tone moves to a stronger peak only where one stands clear of the
  // noise: between transmissions it stays where it was.
  const double window_noise = static_cast<double>(noise_) * spectra_.size();
  if (ridge_ < 0 ||
      (smoothed_[best] > 2 * smoothed_[ridge_] && smoothed_[best] > 4 * window_noise)) {
    ridge_ = best;
  } else {
    int local = ridge_;
    for (int d = -3; d <= 3; ++d) {
      if (smoothed_[bin(ridge_ + d)] > smoothed_[local]) local = bin(ridge_ + d);
    }
    ridge_ = local;
  }
  // The tone's frequency between bins, from the parabola through three.
  const double a = smoothed_[bin(ridge_ - 1)], b = smoothed_[ridge_],
               c = smoothed_[bin(ridge_ + 1)];
  const double shift =
      (a - 2 * b + c) < 0 ? std::clamp(0.5 * (a - c) / (a - 2 * b + c), -0.5, 0.5) : 0;
  const int signed_ridge = ridge_ > size_ / 2 ? ridge_ - size_ : ridge_;
  ridge_hz_ = (signed_ridge + shift) * sample_rate_ / size_;
  // The noise from bins away from the tone, where only noise is: the median,
  // which for exponential energies is ln 2 times their mean.
  // Bins within 6 of the tone are left out, or within reach / 2 where the
  // FFT is too small for that (a fast speed's short window): at least reach
  // bins are then left.
  const int apart = std::min(6, reach / 2);
  noise_bins_.clear();
  for (int k = -reach; k <= reach; ++k) {
    if (std::abs(k - signed_ridge) > apart) noise_bins_.push_back(power[bin(k)]);
  }
  auto middle = noise_bins_.begin() + static_cast<std::ptrdiff_t>(noise_bins_.size() / 2);
  std::nth_element(noise_bins_.begin(), middle, noise_bins_.end());
  out.push_back(judge(step, power[ridge_], *middle / static_cast<float>(std::log(2.0))));
  finalized_ = step + 1;
}

KeyingEvidence::Step KeyingEvidence::judge(std::size_t step, float energy, float noise) {
  // Levels over the last seconds, as a window's energies: the noise as the
  // mean of its estimates, the tone from the upper energies at the tone
  // (key-down is about half the time), less the noise.
  if (history_.size() < history_size_) {
    history_.push_back(energy);
    noise_history_.push_back(noise);
  } else {
    history_[history_next_] = energy;
    noise_history_[history_next_] = noise;
    history_next_ = (history_next_ + 1) % history_.size();
  }
  if (history_.size() >= 16 &&
      (history_.size() < history_size_ || history_next_ % 16 == 0)) {
    double total = 0;
    for (float n : noise_history_) total += n;
    noise_ = std::max(1e-20f, static_cast<float>(total / noise_history_.size()));
    std::vector<float> sorted(history_);
    auto at =
        sorted.begin() + static_cast<std::ptrdiff_t>(kToneQuantile * (sorted.size() - 1));
    std::nth_element(sorted.begin(), at, sorted.end());
    // Without a tone worth the name (between transmissions) the last
    // tone level stays.
    if (*at > 6 * noise_ || tone_ == 0) tone_ = std::max(*at - noise_, 4 * noise_);
  }
  // The step's samples, turned back by the tone's phase as it goes.
  std::complex<float> sum = 0;
  const double turn = 2 * std::numbers::pi * ridge_hz_ / sample_rate_;
  for (int i = 0; i < hop_; ++i) {
    const std::size_t sample = step * hop_ + i;
    sum +=
        recent_[sample % recent_.size()] * std::polar(1.0f, static_cast<float>(-phase_));
    phase_ = std::remainder(phase_ + turn, 2 * std::numbers::pi);
  }
  // A window's noise energy is its length times a sample's power, its tone
  // energy its length squared times the tone's power.
  const float window = static_cast<float>(window_);
  return {sum, noise_ / window, tone_ / (window * window),
          noise_ > 0 ? energy / noise_ : 0, static_cast<float>(ridge_hz_)};
}

namespace {

double log_bessel_i0(double x) {
  if (x < 30) return std::log(std::cyl_bessel_i(0.0, x));
  return x - 0.5 * std::log(2 * std::numbers::pi * x);
}

// The tone is taken for less than it measures, so that a mark in a fade
// still counts as one; the level of the marks heard nearby needs less room.
constexpr double kToneShare = 0.6;
constexpr double kGuidedToneShare = 0.8;
// Over how long the tone's frequency is smoothed: a median over twice this,
// then a mean over this.
constexpr double kFrequencySeconds = 0.5;
// How far either side of a mark its phase is looked for, and the level of
// the marks heard nearby measured.
constexpr double kReferenceSeconds = 0.2;
constexpr double kNearbyLevelSeconds = 0.5;

// The log likelihood ratio of a mark of `samples` samples whose sum is
// `sum`, for the tone's amplitude `amplitude` (a sample) in noise of power
// `noise` (a sample), against noise alone, when the tone's phase is known
// as well as `reference` tells (a direction, and a concentration `kappa`:
// 0 for not at all).
double mark_likelihood(std::complex<double> sum, int samples, double noise,
                       double amplitude, std::complex<double> reference, double kappa) {
  const double snr = amplitude * amplitude * samples / noise;
  const std::complex<double> toward =
      kappa > 0 ? kappa * reference / std::abs(reference) : 0.0;
  return -snr + log_bessel_i0(std::abs(2 * amplitude * sum / noise + toward)) -
         log_bessel_i0(kappa);
}

// The tone's frequency at each step, smoothed: the median over `reach` steps
// either side, then the mean of those over half as many.
std::vector<double> smoothed_frequency(std::span<const KeyingEvidence::Step> steps,
                                       int reach) {
  const int n = static_cast<int>(steps.size());
  std::vector<float> window;
  std::vector<double> median_sums(n + 1, 0.0);
  for (int t = 0; t < n; ++t) {
    window.clear();
    for (int k = std::max(0, t - reach); k < std::min(n, t + reach + 1); ++k)
      window.push_back(steps[k].hz);
    auto middle = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
    std::nth_element(window.begin(), middle, window.end());
    median_sums[t + 1] = median_sums[t] + *middle;
  }
  std::vector<double> smoothed(n);
  for (int t = 0; t < n; ++t) {
    const int from = std::max(0, t - reach / 2), to = std::min(n, t + reach / 2 + 1);
    smoothed[t] = (median_sums[to] - median_sums[from]) / (to - from);
  }
  return smoothed;
}

}  // namespace

double mark_evidence(std::complex<double> sum, int samples, double noise, double tone) {
  if (noise <= 0 || samples <= 0) return 0;
  return mark_likelihood(sum, samples, noise, std::sqrt(kToneShare * tone), 0.0, 0);
}

MarkEvidence::MarkEvidence(std::span<const KeyingEvidence::Step> steps,
                           int samples_per_step, double sample_rate)
    : steps_(steps), samples_per_step_(samples_per_step), sums_(steps.size() + 1) {
  const double step_seconds = samples_per_step / sample_rate;
  const auto steps_in = [&](double seconds) {
    return std::max(1, static_cast<int>(std::lround(seconds / step_seconds)));
  };
  reference_steps_ = steps_in(kReferenceSeconds);
  level_steps_ = steps_in(kNearbyLevelSeconds);
  const std::vector<double> smoothed =
      smoothed_frequency(steps, steps_in(kFrequencySeconds));
  double phase = 0;
  for (std::size_t t = 0; t < steps.size(); ++t) {
    sums_[t + 1] =
        sums_[t] + std::complex<double>(steps[t].sum) * std::polar(1.0, -phase);
    phase = std::remainder(
        phase + 2 * std::numbers::pi * (smoothed[t] - steps[t].hz) * step_seconds,
        2 * std::numbers::pi);
  }
}

void MarkEvidence::guide(std::span<const StepRange> marks) {
  const int n = steps();
  std::vector<bool> down(n, false);
  for (const StepRange& m : marks) {
    for (int t = std::max(0, m.first); t < std::min(n, m.end); ++t) down[t] = true;
  }
  down_energy_.assign(n + 1, 0.0);
  down_steps_.assign(n + 1, 0);
  for (int t = 0; t < n; ++t) {
    down_energy_[t + 1] =
        down_energy_[t] + (down[t] ? std::norm(sums_[t + 1] - sums_[t]) : 0.0);
    down_steps_[t + 1] = down_steps_[t] + (down[t] ? 1 : 0);
  }
}

namespace {

// A running sum's totals over `reach` steps before `first` and after `end`.
template <typename Sums>
auto around(const Sums& running, int first, int end, int reach) {
  const int from = std::max(0, first - reach);
  const int to = std::min(static_cast<int>(running.size()) - 1, end + reach);
  return std::pair{running[first] - running[from], running[to] - running[end]};
}

}  // namespace

double MarkEvidence::tone_near(int first, int end) const {
  const KeyingEvidence::Step& middle = steps_[(first + end) / 2];
  if (down_steps_.empty()) return kToneShare * middle.tone;
  const auto [energy_before, energy_after] =
      around(down_energy_, first, end, level_steps_);
  const auto [down_before, down_after] = around(down_steps_, first, end, level_steps_);
  const double down_samples =
      static_cast<double>(down_before + down_after) * samples_per_step_;
  if (down_samples <= 0) return kGuidedToneShare * middle.tone;
  // A step's energy is its samples squared times the tone's power, plus its
  // samples times the noise's.
  return kGuidedToneShare *
         std::max(0.0, energy_before + energy_after - middle.noise * down_samples) /
         (down_samples * samples_per_step_);
}

double MarkEvidence::mark(int first, int end) const {
  const KeyingEvidence::Step& middle = steps_[(first + end) / 2];
  const double noise = middle.noise;
  const int samples = (end - first) * samples_per_step_;
  if (noise <= 0 || samples <= 0) return 0;
  const std::complex<double> sum = sums_[end] - sums_[first];
  const double amplitude = std::sqrt(tone_near(first, end));
  if (down_steps_.empty()) return mark_likelihood(sum, samples, noise, amplitude, 0.0, 0);

  // The tone's phase as the steps either side show it: trusted as far as
  // both sides agree (their product is then large and real, while noise
  // alone leaves it near 0 on average).
  const auto [before, after] = around(sums_, first, end, reference_steps_);
  const int from = std::max(0, first - reference_steps_);
  const int to = std::min(steps(), end + reference_steps_);
  const double reference_samples =
      static_cast<double>(to - end + first - from) * samples_per_step_;
  const double agreement = (before * std::conj(after)).real();
  const double kappa = reference_samples > 0
                           ? 8 * std::max(0.0, agreement) / (noise * reference_samples)
                           : 0;
  return mark_likelihood(sum, samples, noise, amplitude, before + after, kappa);
}

}  // namespace cw::listen
