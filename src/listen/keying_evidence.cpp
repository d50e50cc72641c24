#include "listen/keying_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "listen/quantile.hpp"
#include "listen/tone_search.hpp"

namespace cw::listen {

namespace {

// How far ahead and behind the tone tracking looks [s].
constexpr double kTrackSeconds = 0.3;
// Over how long the noise's level is measured [s]: the receiver's noise
// does not fade, and the longer it is averaged, the steadier the evidence's
// scale.
constexpr double kNoiseSeconds = 3.0;
// Over how long the tone's level is measured [s], up to the newest window
// (0.3 s ahead of the step judged): long enough for a tone keyed about half
// the time to show in the upper energies, short against a spinning
// satellite's fading (10 dB deep every 3 s); over 3 s a mark in a fade's
// trough was judged by the level of its peak.
constexpr double kToneSeconds = 0.75;
// The levels are worked out again every this many steps, and first once
// there are as many: often enough to follow a fade, seldom enough to cost
// little.
constexpr std::size_t kLevelUpdateSteps = 16;
// Upper energies under this many times the noise's are no tone (between
// transmissions): the last tone level stays.
constexpr double kLeastToneNoises = 6;
// The tone's level is never taken for less than this many times the
// noise's, so that noise alone never passes for a faint tone.
constexpr double kFloorToneNoises = 4;
// The share of the baseband the tone is looked for in: away from its edges,
// where the resampler's filter falls off; and never beyond the channel's
// band, where its filter has taken out the noise with whatever other
// station was there.
constexpr double kSearchedBand = 0.8;
// The tone moves to another peak only where that peak holds this many times
// the energy at the tone, and this many times the noise's, over the tracking
// span: not to a noise peak between transmissions.
constexpr double kJumpStronger = 2;
constexpr double kJumpNoises = 4;
// Otherwise it follows the strongest bin within this many bins (about 4 Hz
// each at 20 WPM: 12 Hz a step covers any drift).
constexpr int kFollowBins = 3;
// The bins either side of the tone left out of the noise's estimate: the
// main lobe of a one-unit window, four bins to a filter's width, and its
// first sidelobes.
constexpr int kToneBins = 6;
// The tone shows in the upper energies at its frequency.
constexpr double kToneQuantile = 0.95;
// A window whose noise, the median of its bins' energies, is under this
// share of the noise's level in the quietest windows holds no audio (a
// dropout, a gap in the stream): the median of some 50 bins of noise alone
// is never so low. The quietest, a low quantile of the estimates: a strong
// tone's sidelobes raise the estimates of its keyed windows, and at 40 dB
// the windows between its marks fell below this share of their mean.
constexpr float kLostShare = 1e-3f;
// Steps silenced whole by the noise blanker, one after another, over this
// share of a unit or more could have hidden an element or a gap (with the
// parts of steps either side, a unit): they are audio lost. A shorter
// silence leaves every element and gap partly heard, and is judged on what
// was.
constexpr double kLostBlankedUnits = 0.75;
constexpr double kQuietNoiseQuantile = 0.02;
// A recording whose quietest windows are this far below the tone's level
// holds no noise to speak of (made by a program, not received: 16-bit
// audio's own rounding stays within about 1e7): its silences are silence,
// not audio lost.
constexpr float kNoiselessRatio = 1e8f;
// The noise's level is never taken for less than this share of the tone's:
// a recording made without noise has long stretches of digital silence,
// and a level near 0 makes every window's evidence boundless; this much
// noise, about that of 16-bit audio's rounding, keeps it measured.
constexpr float kLeastNoiseShare = 1e-6f;
// The tone's level is measured only where this quantile of the energies is
// a tone's too: a fifth of the span keyed (a frame is keyed about half the
// time).
constexpr double kKeyedQuantile = 0.8;

// A steady line is looked for over this many windows (units): longer than
// the longest character ("0", 19 units) and a gap beside it, so that a keyed
// tone leaves some window of the watch with only noise at its frequency.
constexpr double kLineWatchWindows = 40;
// A bin whose least energy over a watch is above this many times the noise's
// mean holds a steady line: noise alone falls below its mean in about a third
// of the windows.
constexpr double kLineFloor = 1.0;
// A line within the tone's main lobe is taken out only if its least energy
// is this share of the mean at the tone or more: a line as strong as a tone
// keyed half the time holds two thirds of it.
constexpr double kUnderToneShare = 0.25;
// How long a line's amplitude is averaged over [s]: long against a keyed
// tone 100 Hz away (it turns 30 times meanwhile and averages out), short
// enough to follow a line that drifts in level.
constexpr double kLineAveragingSeconds = 0.3;
// How often a line's frequency is corrected [s], from how far its amplitude
// turned meanwhile: a tenth of a hertz off turns it by 4 degrees.
constexpr double kLineCheckSeconds = 0.1;

}  // namespace

KeyingEvidence::KeyingEvidence(int window, int hop, double sample_rate, Levels levels,
                               double band_hz)
    : window_(window),
      hop_(hop),
      ridge_(levels.ridge),
      sample_rate_(sample_rate),
      band_hz_(band_hz),
      noise_(levels.noise),
      quiet_noise_(levels.quiet_noise),
      tone_(levels.tone) {
  // Bins a quarter of the filter's width apart (or closer): the tone is
  // never far from a bin's centre, and a single bin's noise energy is
  // exponential.
  constexpr int kBinsPerFilter = 4;
  constexpr int kSmallestSize = 16;
  size_ = kSmallestSize;
  while (size_ < kBinsPerFilter * window) size_ *= 2;
  const double step_seconds = hop / sample_rate;
  lookahead_ = std::max(1, static_cast<int>(kTrackSeconds / step_seconds));
  // Enough samples for the window of the newest step and the steps held
  // back behind it.
  recent_.assign(static_cast<std::size_t>(window + (lookahead_ + 2) * hop), {0, 0});
  recent_blanked_.assign(recent_.size(), 0);
  in_.reset(fftwf_alloc_complex(size_));
  out_.reset(fftwf_alloc_complex(size_));
  plan_.reset(
      fftwf_plan_dft_1d(size_, in_.get(), out_.get(), FFTW_FORWARD, FFTW_ESTIMATE));
  spectra_.assign(2 * lookahead_ + 1, std::vector<float>(size_, 0.0f));
  smoothed_.assign(size_, 0.0);
  power_.assign(size_, 0.0f);
  history_size_ =
      std::max(kLevelUpdateSteps, static_cast<std::size_t>(kNoiseSeconds / step_seconds));
  tone_history_size_ =
      std::max(kLevelUpdateSteps, static_cast<std::size_t>(kToneSeconds / step_seconds));
  history_.reserve(history_size_);
  noise_history_.reserve(history_size_);
  quiet_.reserve(history_size_);
  lines_ = levels.lines;
  for (Line& line : lines_) {
    line.amplitude = line.last_amplitude = 0.0;
    line.followed = 0;
  }
  least_.assign(size_, std::numeric_limits<float>::infinity());
  watch_steps_ = static_cast<std::size_t>(kLineWatchWindows * window / hop);
}

void KeyingEvidence::push(std::span<const std::complex<float>> samples,
                          std::vector<Step>& out, std::span<const std::uint8_t> blanked) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::complex<float> s = samples[i];
    const std::uint8_t silenced = i < blanked.size() ? blanked[i] : 0;
    // A silenced sample stays silent: the steady lines are not taken out of
    // it (what remained would be their echo), though they go on turning.
    const std::complex<float> rest = lines_.empty() ? s : cancel_lines(s);
    recent_[seen_ % recent_.size()] = silenced ? std::complex<float>(0) : rest;
    recent_blanked_[seen_ % recent_.size()] = silenced;
    ++seen_;
    if (seen_ >= static_cast<std::size_t>(window_) && (seen_ - window_) % hop_ == 0) {
      spectrum(out);
    }
  }
}

std::complex<float> KeyingEvidence::cancel_lines(std::complex<float> sample) {
  const double longest = kLineAveragingSeconds * sample_rate_;
  const auto check = static_cast<std::size_t>(kLineCheckSeconds * sample_rate_);
  const bool checking = ++samples_since_check_ >= check;
  if (checking) samples_since_check_ = 0;
  std::complex<double> rest = sample;
  for (const Line& line : lines_) rest -= line.amplitude * std::polar(1.0, line.phase);
  const std::complex<double> taken_out = rest;  // the sample, the lines taken out
  for (Line& line : lines_) {
    const std::complex<double> turn = std::polar(1.0, line.phase);
    // The mean of all samples so far until there are enough of them, then a
    // running one, of the sample less the other lines: two lines near one
    // another share what is there, never both take all of it.
    const std::complex<double> own = rest + line.amplitude * turn;
    line.followed = std::min(line.followed + 1, longest);
    const std::complex<double> change =
        (own * std::conj(turn) - line.amplitude) / line.followed;
    line.amplitude += change;
    rest -= change * turn;
    line.phase = std::remainder(line.phase + line.turn, 2 * std::numbers::pi);
    if (checking) {
      // An amplitude that keeps turning is a frequency a little off.
      if (std::abs(line.last_amplitude) > 0)
        line.turn += std::arg(line.amplitude * std::conj(line.last_amplitude)) /
                     static_cast<double>(check);
      line.last_amplitude = line.amplitude;
    }
  }
  return std::complex<float>(taken_out);
}

void KeyingEvidence::watch_lines(const std::vector<float>& power) {
  for (int k = 0; k < size_; ++k) least_[k] = std::min(least_[k], power[k]);
  if (++watched_ < watch_steps_) return;
  watched_ = 0;
  const double floor = kLineFloor * noise_;
  // Lines that have faded into the noise go.
  const double window = window_;
  std::erase_if(lines_, [&](const Line& line) {
    return std::norm(line.amplitude) * window * window < floor &&
           std::abs(line.last_amplitude) > 0;
  });
  // The strongest bin that stayed above the noise all the while, if it is a
  // peak: one line a watch, for a strong line's sidelobes go with it.
  // Never a weak one under the tone, within its filter's main lobe: the
  // tone's own marks would leak into what is learnt of it in 0.3 s, and be
  // taken out with it; a line there far weaker than the tone costs the
  // marks little, and a mains hum's harmonic is taken out of the audio
  // before (hum_canceller). A line as strong as what the tracking follows
  // is the line it follows, and is taken out.
  const double at_ridge =
      ridge_ < 0 ? 0 : smoothed_[ridge_] / static_cast<double>(spectra_.size());
  const auto under_tone = [&](int k) {
    if (ridge_ < 0) return false;
    const int apart =
        std::abs(((k - ridge_) % size_ + size_ + size_ / 2) % size_ - size_ / 2);
    return apart <= kToneBins && least_[k] < kUnderToneShare * at_ridge;
  };
  int best = -1;
  for (int k = 0; k < size_; ++k) {
    if (under_tone(k)) continue;
    if (least_[k] > floor && noise_ > 0 && least_[k] >= least_[bin(k - 1)] &&
        least_[k] >= least_[bin(k + 1)] && (best < 0 || least_[k] > least_[best]))
      best = k;
  }
  if (best >= 0) {
    const double shift =
        peak_offset(least_[bin(best - 1)], least_[best], least_[bin(best + 1)]);
    const int signed_bin = best > size_ / 2 ? best - size_ : best;
    lines_.push_back(
        {2 * std::numbers::pi * (signed_bin + shift) / size_, 0, 0.0, 0.0, 0});
  }
  std::fill(least_.begin(), least_.end(), std::numeric_limits<float>::infinity());
}

std::vector<double> KeyingEvidence::line_hz() const {
  std::vector<double> hz;
  for (const Line& line : lines_)
    hz.push_back(line.turn * sample_rate_ / (2 * std::numbers::pi));
  return hz;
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
  fftwf_execute(plan_.get());
  for (int k = 0; k < size_; ++k)
    power_[k] = out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
  watch_lines(power_);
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
  // Away from the band edges, where the resampler's filter falls off.
  const int reach = static_cast<int>(
      band_hz_ > 0 ? std::min(kSearchedBand * size_ / 2, band_hz_ * size_ / sample_rate_)
                   : kSearchedBand * size_ / 2);
  // A jump goes only to the middle of the band, where the mixer keeps the
  // tone: at the band's edges a stronger station's keying sidebands rise
  // above the noise while the key is up.
  const int jump_reach = reach / 2;
  int best = 0;
  for (int k = -jump_reach; k <= jump_reach; ++k) {
    if (smoothed_[bin(k)] > smoothed_[bin(best)]) best = bin(k);
  }
  // The tone moves to a stronger peak only where one stands clear of the
  // noise: between transmissions it stays where it was.
  const double window_noise = static_cast<double>(noise_) * spectra_.size();
  if (ridge_ < 0 || (smoothed_[best] > kJumpStronger * smoothed_[ridge_] &&
                     smoothed_[best] > kJumpNoises * window_noise)) {
    ridge_ = best;
  } else {
    // Within the band searched: never out to where the channel's filter
    // leaves only the skirt of another station.
    const int from = ridge_ > size_ / 2 ? ridge_ - size_ : ridge_;
    int local = ridge_;
    for (int k = std::max(-reach, from - kFollowBins);
         k <= std::min(reach, from + kFollowBins); ++k) {
      if (smoothed_[bin(k)] > smoothed_[local]) local = bin(k);
    }
    ridge_ = local;
  }
  // The tone's frequency between bins.
  const double shift = peak_offset(smoothed_[bin(ridge_ - 1)], smoothed_[ridge_],
                                   smoothed_[bin(ridge_ + 1)]);
  const int signed_ridge = ridge_ > size_ / 2 ? ridge_ - size_ : ridge_;
  ridge_hz_ = (signed_ridge + shift) * sample_rate_ / size_;
  // The noise from bins away from the tone, where only noise is: the median,
  // which for exponential energies is ln 2 times their mean.
  // Bins within kToneBins of the tone are left out, or within reach / 2 where the
  // FFT is too small for that (a fast speed's short window): at least reach
  // bins are then left.
  const int apart = std::min(kToneBins, reach / 2);
  noise_bins_.clear();
  for (int k = -reach; k <= reach; ++k) {
    if (std::abs(k - signed_ridge) > apart) noise_bins_.push_back(power[bin(k)]);
  }
  const float middle = median<float>(noise_bins_);
  // The levels are measured on energies as far ahead as the tracking looks,
  // so that they follow a fade as it comes, not only as it was.
  const float ahead = spectra_[(steps_ - 1) % spectra_.size()][ridge_];
  out.push_back(
      judge(step, power[ridge_], ahead, middle / static_cast<float>(std::log(2.0))));
  finalized_ = step + 1;
}

KeyingEvidence::Step KeyingEvidence::judge(std::size_t step, float energy, float ahead,
                                           float noise) {
  // A window that holds no audio tells nothing of the levels: a squelch's
  // silence between transmissions would take the noise's level down with
  // it, and the noise that came back would pass for keying.
  int blanked = 0;
  int silenced = 0;
  bool clicked = false;
  for (int i = 0; i < hop_; ++i) {
    const std::uint8_t mark =
        recent_blanked_[(step * hop_ + static_cast<std::size_t>(i)) % recent_.size()];
    blanked += mark != 0 ? 1 : 0;
    silenced += (mark & kSilencedSample) != 0 ? 1 : 0;
  }
  // A window that a neighbour's clicks emptied (with a silenced run beside
  // them) is not audio lost: the keying is heard either side of them.
  for (int i = 0; i < window_ && !clicked; ++i)
    clicked =
        (recent_blanked_[(step * hop_ + static_cast<std::size_t>(i)) % recent_.size()] &
         kClickedSample) != 0;
  const bool whole = silenced == hop_;
  const bool lost = (noise < kLostShare * quiet_noise_ &&
                     quiet_noise_ * kNoiselessRatio > tone_ && !clicked) ||
                    (whole && (blanked_steps_ + 1) * hop_ >= kLostBlankedUnits * window_);
  blanked_steps_ = whole ? blanked_steps_ + 1 : 0;
  // Levels over the last seconds, as a window's energies: the noise as the
  // mean of its estimates, the tone from the upper energies at the tone
  // (key-down is about half the time) over the latest of them, less the
  // noise.
  // Nor does a step the blanker silenced a part of.
  if (!lost && blanked == 0) {
    if (history_.size() < history_size_) {
      history_.push_back(ahead);
      noise_history_.push_back(noise);
    } else {
      history_[history_next_] = ahead;
      noise_history_[history_next_] = noise;
      history_next_ = (history_next_ + 1) % history_.size();
    }
  }
  if (!lost && blanked == 0 && history_.size() >= kLevelUpdateSteps &&
      (history_.size() < history_size_ || history_next_ % kLevelUpdateSteps == 0)) {
    double total = 0;
    for (float n : noise_history_) total += n;
    noise_ = std::max({std::numeric_limits<float>::min(), kLeastNoiseShare * tone_,
                       static_cast<float>(total / noise_history_.size())});
    quiet_.assign(noise_history_.begin(), noise_history_.end());
    quiet_noise_ = quantile<float>(quiet_, kQuietNoiseQuantile);
    // The latest energies, the newest last written at history_next_ - 1.
    const std::size_t latest = std::min(tone_history_size_, history_.size());
    const std::size_t newest_end =
        history_.size() < history_size_ ? history_.size() : history_next_;
    recent_energies_.clear();
    for (std::size_t i = 0; i < latest; ++i)
      recent_energies_.push_back(
          history_[(newest_end + history_.size() - 1 - i) % history_.size()]);
    const float at = quantile<float>(recent_energies_, kToneQuantile);
    // Only a span keyed for a good share of it tells the tone's level: at
    // the start of a transmission the upper energies are the edges of its
    // first marks.
    const float keyed = quantile<float>(recent_energies_, kKeyedQuantile);
    if ((at > kLeastToneNoises * noise_ && keyed > kLeastToneNoises * noise_) ||
        tone_ == 0)
      tone_ = std::max(at - noise_, static_cast<float>(kFloorToneNoises) * noise_);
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
  return {sum,
          noise_ / window,
          tone_ / (window * window),
          noise_ > 0 ? energy / noise_ : 0,
          static_cast<float>(ridge_hz_),
          lost,
          blanked};
}

namespace {

// log I0(x), the likelihood's Bessel function, on every mark tried: the
// standard library's series took a third of the listener's time. Below 30
// Abramowitz and Stegun's polynomials (9.8.1, 9.8.2), within 2e-7 of I0's
// value (so within 2e-7 of its log); beyond, the asymptotic form, within
// 1/(8x) of it, as before. A test compares it with the library's over 0 to
// 30.
double log_bessel_i0(double x) {
  constexpr double kSeriesEnd = 3.75;
  if (x < kSeriesEnd) {
    const double t = (x / kSeriesEnd) * (x / kSeriesEnd);
    return std::log(
        1 +
        t * (3.5156229 +
             t * (3.0899424 +
                  t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
  }
  if (x < 30) {
    const double y = kSeriesEnd / x;
    const double scaled =
        0.39894228 +
        y * (0.01328592 +
             y * (0.00225319 +
                  y * (-0.00157565 +
                       y * (0.00916281 +
                            y * (-0.02057706 +
                                 y * (0.02635537 +
                                      y * (-0.01647633 + y * 0.00392377)))))));
    return x - 0.5 * std::log(x) + std::log(scaled);
  }
  return x - 0.5 * std::log(2 * std::numbers::pi * x);
}

// The tone is taken for less than it measures, so that a mark in a fade
// still counts as one; the level over the last seconds needs less room
// where a reading guides the evidence but heard no marks nearby.
constexpr double kToneShare = 0.6;
constexpr double kGuidedToneShare = 0.8;
// The level of the marks heard nearby is taken as it measures: it follows
// the fade already, and a level taken for less makes a mark where the key
// was up cost that much less, which is what a rival needs to fill a gap
// with one (at -7 dB, "D" heard as "B", "6" as "C": a third of the frames
// heard exactly stated no surer than 0.1 % for it; 0.8 made 27 % of them
// frame lines, as measured 54 %, and a level taken for more fewer again).
constexpr double kNearbyToneShare = 1.0;
// Over how long the tone's frequency is smoothed: a median over twice this,
// then a mean over this.
constexpr double kFrequencySeconds = 0.5;
// How far either side of a mark its phase is looked for, and the level of
// the marks heard nearby measured: a fade of 10 dB once in 2 s changes the
// level by half of that in 0.5 s, and a weak unit in a mark judged by the
// level of marks that far off was surely absent (an F heard as a 5, 3 to
// 5 % of the frames written wrong).
constexpr double kReferenceSeconds = 0.2;
constexpr double kNearbyLevelSeconds = 0.25;
// The noise's and the tone's levels a mark is judged by are their means
// over this long either side of its middle [s]: the keying evidence works
// them out again every few steps, and a strong tone's key clicks raise the
// noise's by a third as keying begins after a pause, so that two marks
// whose middles lay either side of an update were judged on scales a third
// apart (a dot and a dash, 35 WPM at +20 dB, scored less than one dash over
// both and the gap between them, and an R was written as an N). Short
// against a spinning satellite's fading.
constexpr double kLevelSmoothingSeconds = 0.25;

// The share of the marks' power in which neighbouring marks agree on the
// tone's phase (1: all, 0: none) above which the phase is taken to carry on
// from mark to mark: marks of a running phase agree by 0.73 to 0.91 from
// -12 to -8 dB in 2500 Hz at 20 WPM; a keyer that starts its sine afresh on
// every element leaves them agreeing by about 0 where its tone is off the
// grid of whole cycles a unit, and by 0.44 to 0.57 (ebook2cw's, its tone at
// a whole number of hertz) where the restarts fall into a pattern.
constexpr double kPhaseAgreementFloor = 0.65;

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
    median_sums[t + 1] = median_sums[t] + median<float>(window);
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
    : samples_per_step_(samples_per_step), sums_(steps.size() + 1) {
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
  // The noise's and the tone's levels a step, as means over the steps
  // around it: the levels are worked out again every few steps, and step
  // from one to the next.
  const int level_reach = steps_in(kLevelSmoothingSeconds);
  const int n = static_cast<int>(steps.size());
  std::vector<double> noise_sums(n + 1, 0.0), tone_sums(n + 1, 0.0);
  for (int t = 0; t < n; ++t) {
    noise_sums[t + 1] = noise_sums[t] + steps[t].noise;
    tone_sums[t + 1] = tone_sums[t] + steps[t].tone;
  }
  noise_.resize(n);
  tone_.resize(n);
  for (int t = 0; t < n; ++t) {
    const int from = std::max(0, t - level_reach), to = std::min(n, t + level_reach + 1);
    noise_[t] = (noise_sums[to] - noise_sums[from]) / (to - from);
    tone_[t] = (tone_sums[to] - tone_sums[from]) / (to - from);
  }
  // A run of steps silenced whole is audio lost from its first step, though
  // it was known for lost only at the step where it grew long enough to
  // hide an element.
  std::vector<bool> lost(steps.size(), false);
  for (std::size_t t = steps.size(); t-- > 0;) {
    lost[t] = steps[t].lost || (t + 1 < steps.size() && lost[t + 1] &&
                                steps[t].blanked >= samples_per_step);
  }
  lost_.assign(steps.size() + 1, 0);
  heard_.assign(steps.size() + 1, 0);
  touched_.assign(steps.size() + 1, 0);
  for (std::size_t t = 0; t < steps.size(); ++t) {
    lost_[t + 1] = lost_[t] + (lost[t] ? 1 : 0);
    heard_[t + 1] = heard_[t] + std::max(0, samples_per_step - steps[t].blanked);
    touched_[t + 1] = touched_[t] + (steps[t].blanked > 0 ? 1 : 0);
  }
}

int MarkEvidence::touched(int first, int end) const {
  first = std::clamp(first, 0, steps());
  end = std::clamp(end, first, steps());
  return touched_[end] - touched_[first];
}

MarkEvidence MarkEvidence::with_touched_erased() const {
  const int n = steps();
  std::vector<bool> touched(n), tone(n);
  for (int t = 0; t < n; ++t) touched[t] = touched_[t + 1] > touched_[t];
  // Whether a step shows tone matters only on and beside the touched ones.
  for (int t = 0; t < n; ++t) {
    const bool near =
        touched[t] || (t > 0 && touched[t - 1]) || (t + 1 < n && touched[t + 1]);
    tone[t] = near && mark(t, t + 1) > 0;
  }
  // A touched step that shows tone where no untouched neighbour does: a
  // burst's tail, not the mark it fell on.
  std::vector<bool> out(n, false);
  for (int t = 0; t < n; ++t) {
    out[t] = touched[t] && tone[t] && !(t > 0 && !touched[t - 1] && tone[t - 1]) &&
             !(t + 1 < n && !touched[t + 1] && tone[t + 1]);
  }
  // A run of touched steps that show none, with tone either side: a tail
  // that cancelled the tone inside a mark.
  for (int t = 0; t < n; ++t) {
    if (!touched[t] || tone[t]) continue;
    int end = t;
    while (end < n && touched[end] && !tone[end]) ++end;
    const bool hole = t > 0 && tone[t - 1] && end < n && tone[end];
    std::fill(out.begin() + t, out.begin() + end, hole);
    t = end;
  }
  MarkEvidence erased = *this;
  erased.erased_.assign(sums_.size(), 0);
  // A running sum over the steps, less those erased.
  const auto less_erased = [&](const auto& sums, auto& into, int t, bool out) {
    if (!sums.empty()) into[t + 1] = into[t] + (out ? 0 : sums[t + 1] - sums[t]);
  };
  for (int t = 0; t < n; ++t) {
    erased.erased_[t + 1] = erased.erased_[t] + (out[t] ? 1 : 0);
    less_erased(sums_, erased.sums_, t, out[t]);
    less_erased(heard_, erased.heard_, t, out[t]);
    // Nor do they count in the level of the marks nearby.
    less_erased(down_energy_, erased.down_energy_, t, out[t]);
    less_erased(down_heard_, erased.down_heard_, t, out[t]);
    less_erased(down_heard_squares_, erased.down_heard_squares_, t, out[t]);
  }
  return erased;
}

int MarkEvidence::erased(int first, int end) const {
  if (erased_.empty()) return 0;
  first = std::clamp(first, 0, steps());
  end = std::clamp(end, first, steps());
  return erased_[end] - erased_[first];
}

int MarkEvidence::lost(int first, int end) const {
  first = std::clamp(first, 0, steps());
  end = std::clamp(end, first, steps());
  return lost_[end] - lost_[first];
}

void MarkEvidence::guide(std::span<const StepRange> marks) {
  const int n = steps();
  std::vector<bool> down(n, false);
  guiding_mark_.assign(n, StepRange{0, 0});
  for (const StepRange& m : marks) {
    for (int t = std::max(0, m.first); t < std::min(n, m.end); ++t) {
      down[t] = true;
      guiding_mark_[t] = m;
    }
  }
  down_energy_.assign(n + 1, 0.0);
  down_heard_.assign(n + 1, 0.0);
  down_heard_squares_.assign(n + 1, 0.0);
  for (int t = 0; t < n; ++t) {
    const double heard = down[t] ? heard_[t + 1] - heard_[t] : 0;
    down_energy_[t + 1] =
        down_energy_[t] + (down[t] ? std::norm(sums_[t + 1] - sums_[t]) : 0.0);
    down_heard_[t + 1] = down_heard_[t] + heard;
    down_heard_squares_[t + 1] = down_heard_squares_[t] + heard * heard;
  }
  // How far neighbouring marks agree on the tone's phase: the real part of
  // their product against its size, summed over the pairs near enough to
  // serve as each other's reference.
  double agreement = 0;
  double size = 0;
  for (std::size_t i = 1; i < marks.size(); ++i) {
    const StepRange& a = marks[i - 1];
    const StepRange& b = marks[i];
    if (a.first < 0 || b.end > n || b.first - a.end > reference_steps_) continue;
    const std::complex<double> product =
        (sums_[a.end] - sums_[a.first]) * std::conj(sums_[b.end] - sums_[b.first]);
    agreement += product.real();
    size += std::abs(product);
  }
  phase_carries_on_ = size > 0 && agreement > kPhaseAgreementFloor * size;
  if (!phase_carries_on_) return;
  // Agreement over all the pairs can hide a pattern: a keyer that starts its
  // sine afresh on every element leaves marks a dot's start apart opposed
  // and marks a dash's start apart agreeing, off the grid, and characters
  // rich in dashes agree overall. The phase is kept only where the reading's
  // marks are likelier judged with it than by their energy alone.
  const auto total = [&] {
    double sum = 0;
    for (const StepRange& m : marks) {
      if (m.first >= 0 && m.end <= n) sum += mark(m.first, m.end);
    }
    return sum;
  };
  const double with_phase = total();
  phase_carries_on_ = false;  // judged by their energy alone
  const double by_energy = total();
  phase_carries_on_ = with_phase > by_energy;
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
  const int middle = (first + end) / 2;
  if (down_heard_.empty()) return kToneShare * tone_[middle];
  // The reading's mark that the steps lie in is left out whole, so that a
  // part of a mark is judged by the level of the marks around it, as the
  // whole mark is: judged by the rest of its own mark, the parts of a mark
  // in a fade would each fit better than the whole.
  if (const StepRange& own = guiding_mark_[middle]; own.end > own.first) {
    first = std::min(first, own.first);
    end = std::max(end, own.end);
  }
  const auto [energy_before, energy_after] =
      around(down_energy_, first, end, level_steps_);
  const auto [heard_before, heard_after] = around(down_heard_, first, end, level_steps_);
  const auto [squares_before, squares_after] =
      around(down_heard_squares_, first, end, level_steps_);
  const double down_samples = heard_before + heard_after;
  if (down_samples <= 0) return kGuidedToneShare * tone_[middle];
  // A step's energy is its samples heard squared times the tone's power,
  // plus those samples times the noise's (a sample silenced or clicked is
  // left out of its sum).
  return kNearbyToneShare *
         std::max(0.0, energy_before + energy_after - noise_[middle] * down_samples) /
         (squares_before + squares_after);
}

double MarkEvidence::mark(int first, int end) const {
  const double noise = noise_[(first + end) / 2];
  // Judged on the samples heard: those the blanker silenced tell nothing.
  const int samples = heard_[end] - heard_[first];
  if (noise <= 0 || samples <= 0) return 0;
  const std::complex<double> sum = sums_[end] - sums_[first];
  const double amplitude = std::sqrt(tone_near(first, end));
  if (!phase_carries_on_) return mark_likelihood(sum, samples, noise, amplitude, 0.0, 0);

  // The tone's phase as the steps either side show it: trusted as far as
  // both sides agree (their product is then large and real, while noise
  // alone leaves it near 0 on average).
  const auto [before, after] = around(sums_, first, end, reference_steps_);
  const int from = std::max(0, first - reference_steps_);
  const int to = std::min(steps(), end + reference_steps_);
  const double reference_samples =
      static_cast<double>(to - end + first - from) * samples_per_step_;
  const double agreement = (before * std::conj(after)).real();
  // A phase known from a sum over n samples of amplitude A in noise N has
  // the concentration 2 A^2 n / N; with half of n either side, the two
  // sides' product is A^2 n^2 / 4, hence 8 times it over N n.
  const double kappa = reference_samples > 0
                           ? 8 * std::max(0.0, agreement) / (noise * reference_samples)
                           : 0;
  return mark_likelihood(sum, samples, noise, amplitude, before + after, kappa);
}

}  // namespace cw::listen
