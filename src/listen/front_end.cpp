#include "listen/front_end.hpp"

#include <complex>
// liquid-dsp takes C++'s complex type when <complex> comes first.
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "listen/tone_search.hpp"

namespace cw::listen {

namespace {

// The baseband around the tone: wide enough for a tone that wanders by
// tens of hertz, narrow enough to keep the work small.
constexpr double kBasebandRate = 500;
// How much audio the tone is found in [s].
constexpr double kToneSeconds = 20;
// The resampler's stopband [dB]: what lies beyond the baseband's band is
// kept below the noise of 16-bit audio.
constexpr float kStopbandDb = 60;
// How far a silenced run reaches into the baseband either side of it
// [baseband samples]: the resampler's response to a step settles within two
// samples of it (measured at 8 and 48 kHz: 20 % of the step one sample out,
// 5 % two out), and a sample that holds a part of the silence is not heard
// whole.
constexpr double kBlankedReach = 2;
// Samples mixed down at a time: a block that stays in the cache.
constexpr std::size_t kMixBlock = 4096;
// The mixer follows a tone that the tracking finds this far from the
// baseband's middle [Hz], at this rate [Hz a second]: a satellite's Doppler
// shift (up to 2 Hz a second) takes the tone hundreds of hertz over a
// pass, out of the baseband's 400 Hz, while the tracking, which follows 12
// Hz a step, never notices the mixer's slow steps. Far enough out that the
// tracking's wander between transmissions does not move it.
constexpr double kFollowFromHz = 60;
constexpr double kFollowHzPerSecond = 4;
// A tone followed so never lies further out than this [Hz]: the tracking
// found there is on another station (200 Hz away and more), keyed while the
// beacon's key was up.
constexpr double kFollowUpToHz = 120;
// The mixer's frequency moves on every this many samples: in steps so
// small that the tone's phase from mark to mark never notices them (a
// block's worth at once turned it by a third of a cycle over 0.2 s).
constexpr std::size_t kFollowSamples = 32;

}  // namespace

void FrontEnd::NcoDestroy::operator()(nco_crcf_s* nco) const { nco_crcf_destroy(nco); }

void FrontEnd::ResamplerDestroy::operator()(msresamp_crcf_s* resampler) const {
  msresamp_crcf_destroy(resampler);
}

FrontEnd::FrontEnd(int sample_rate, double tone_hz)
    : sample_rate_(sample_rate),
      given_tone_hz_(tone_hz),
      hum_(sample_rate),
      blanker_(sample_rate) {}

double FrontEnd::baseband_rate() const { return kBasebandRate; }

double FrontEnd::baseband_origin_seconds() const {
  return raw_dropped_ / sample_rate_ - baseband_delay_ / kBasebandRate;
}

void FrontEnd::push(std::span<const float> samples, const BasebandSink& out) {
  dehummed_.clear();
  hum_.push(samples, dehummed_);
  let_through_.clear();
  blanker_.push(dehummed_, let_through_, new_runs_);
  take(let_through_, out);
}

void FrontEnd::take(std::span<const float> samples, const BasebandSink& out) {
  runs_.insert(runs_.end(), new_runs_.begin(), new_runs_.end());
  new_runs_.clear();
  if (!tuned()) {
    raw_.insert(raw_.end(), samples.begin(), samples.end());
    acquire_tone(false, out);
    return;
  }
  to_baseband(samples, out);
}

void FrontEnd::finish(const BasebandSink& out) {
  dehummed_.clear();
  hum_.finish(dehummed_);
  let_through_.clear();
  blanker_.push(dehummed_, let_through_, new_runs_);
  blanker_.finish(let_through_, new_runs_);
  take(let_through_, out);
  if (!tuned()) acquire_tone(true, out);
}

void FrontEnd::acquire_tone(bool final, const BasebandSink& out) {
  if (given_tone_hz_ > 0) {
    tone_hz_ = given_tone_hz_;
  } else {
    if (!final && raw_.size() < kToneSeconds * sample_rate_) return;
    const Tone tone = find_tone(raw_, sample_rate_);
    if (tone.prominence_db < kMinToneProminenceDb) {
      // No beacon yet: keep the later half, in case one is starting.
      if (final) return;
      const std::size_t half = raw_.size() / 2;
      raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(half));
      raw_dropped_ += static_cast<double>(half);
      return;
    }
    tone_hz_ = tone.hz;
  }
  nco_.reset(nco_crcf_create(LIQUID_NCO));
  mixer_hz_ = tone_hz_;
  nco_crcf_set_frequency(
      nco_.get(), static_cast<float>(2 * std::numbers::pi * tone_hz_ / sample_rate_));
  resampler_.reset(msresamp_crcf_create(static_cast<float>(kBasebandRate / sample_rate_),
                                        kStopbandDb));
  // The resampler's delay, which it gives in input samples, in baseband ones.
  baseband_delay_ =
      msresamp_crcf_get_delay(resampler_.get()) * kBasebandRate / sample_rate_;
  std::vector<float> raw;
  raw.swap(raw_);
  to_baseband(raw, out);
}

void FrontEnd::to_baseband(std::span<const float> samples, const BasebandSink& out) {
  mixed_.resize(kMixBlock);
  for (std::size_t start = 0; start < samples.size(); start += kMixBlock) {
    const std::size_t count = std::min(kMixBlock, samples.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      if (follow_hz_per_second_ != 0 && i % kFollowSamples == 0) {
        mixer_hz_ += follow_hz_per_second_ * kFollowSamples / sample_rate_;
        nco_crcf_set_frequency(nco_.get(), static_cast<float>(2 * std::numbers::pi *
                                                              mixer_hz_ / sample_rate_));
      }
      nco_crcf_mix_down(nco_.get(), std::complex<float>(samples[start + i], 0.0f),
                        &mixed_[i]);
      nco_crcf_step(nco_.get());
    }
    resampled_.resize(2 * count + 16);
    unsigned int produced = 0;
    msresamp_crcf_execute(resampler_.get(), mixed_.data(),
                          static_cast<unsigned int>(count), resampled_.data(), &produced);
    mark_blanked(produced);
    out({resampled_.data(), produced}, {blanked_.data(), produced});
  }
}

void FrontEnd::mark_blanked(std::size_t count) {
  blanked_.assign(count, 0);
  // A baseband sample stands for the moment the resampler's delay before
  // it, and holds the audio of kBlankedReach baseband samples either side.
  const double reach = kBlankedReach * sample_rate_ / kBasebandRate;  // audio samples
  const double per_sample = sample_rate_ / kBasebandRate;
  for (std::size_t j = 0; j < count; ++j) {
    const double at =
        raw_dropped_ +
        (static_cast<double>(baseband_made_ + j) - baseband_delay_) * per_sample;
    while (!runs_.empty() && static_cast<double>(runs_.front().end) + reach < at)
      runs_.pop_front();
    if (!runs_.empty() && static_cast<double>(runs_.front().first) - reach <= at)
      blanked_[j] = 1;
  }
  baseband_made_ += count;
}

void FrontEnd::follow(double offset_hz) {
  const bool follow =
      std::abs(offset_hz) >= kFollowFromHz && std::abs(offset_hz) <= kFollowUpToHz;
  follow_hz_per_second_ = follow ? std::copysign(kFollowHzPerSecond, offset_hz) : 0;
}

}  // namespace cw::listen
