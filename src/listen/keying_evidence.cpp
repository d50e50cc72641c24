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
  noise_bins_.clear();
  for (int k = -reach; k <= reach; ++k) {
    if (std::abs(k - signed_ridge) > 6) noise_bins_.push_back(power[bin(k)]);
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
          noise_ > 0 ? energy / noise_ : 0};
}

namespace {

double log_bessel_i0(double x) {
  if (x < 30) return std::log(std::cyl_bessel_i(0.0, x));
  return x - 0.5 * std::log(2 * std::numbers::pi * x);
}

// The tone is taken for less than it measures, so that a mark in a fade
// still counts as one.
constexpr double kToneShare = 0.5;

}  // namespace

double mark_evidence(std::complex<double> sum, int samples, double noise, double tone) {
  if (noise <= 0 || samples <= 0) return 0;
  // Against the noise of that many samples: exponential without the tone,
  // Rician with it.
  const double y = std::norm(sum) / (noise * samples);
  const double snr = kToneShare * tone * samples / noise;
  return -snr + log_bessel_i0(2 * std::sqrt(snr * y));
}

MarkEvidence::MarkEvidence(std::span<const KeyingEvidence::Step> steps,
                           int samples_per_step)
    : steps_(steps), samples_per_step_(samples_per_step), prefix_(steps.size() + 1) {
  for (std::size_t t = 0; t < steps.size(); ++t) {
    prefix_[t + 1] = prefix_[t] + std::complex<double>(steps[t].sum);
  }
}

double MarkEvidence::mark(int first, int end) const {
  const KeyingEvidence::Step& middle = steps_[(first + end) / 2];
  return mark_evidence(prefix_[end] - prefix_[first], (end - first) * samples_per_step_,
                       middle.noise, middle.tone);
}

}  // namespace cw::listen
