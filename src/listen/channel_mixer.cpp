#include "listen/channel_mixer.hpp"

#include <complex>
// liquid-dsp takes C++'s complex type when <complex> comes first.
#include <liquid/liquid.h>

#include <algorithm>
#include <numbers>
#include <vector>

namespace cw::listen {

namespace {

// The resampler's stopband [dB]: what lies beyond the baseband's band is
// kept below the noise of 16-bit audio.
constexpr float kStopbandDb = 60;
// The channel filter: its taps (a transition of about 30 Hz at the
// baseband's rate), its stopband [dB] (a station 20 dB stronger falls 40 dB
// below the noise of the channel), and its edge where it has fallen by
// half, this far beyond the band kept [Hz].
constexpr unsigned kFilterTaps = 61;
constexpr float kFilterStopbandDb = 60;
constexpr double kFilterEdgeBeyondHz = 15;
// The mixer leaves the tone to the tracking within this share of the band
// (and kDeadZoneHz at the most): in the narrowest channel, within 20 Hz.
constexpr double kDeadZoneShare = 0.5;
// Samples mixed down at a time: a block that stays in the cache.
constexpr std::size_t kMixBlock = 1024;
// The mixer's frequency moves on every this many samples: in steps so
// small that the tone's phase from mark to mark never notices them (a
// block's worth at once turned it by a third of a cycle over 0.2 s).
constexpr std::size_t kMoveSamples = 32;

float turn_of(double hz, int rate) {
  return static_cast<float>(2 * std::numbers::pi * hz / rate);
}

}  // namespace

void ChannelMixer::Deleter::operator()(nco_crcf_s* p) const { nco_crcf_destroy(p); }
void ChannelMixer::Deleter::operator()(msresamp_crcf_s* p) const {
  msresamp_crcf_destroy(p);
}
void ChannelMixer::Deleter::operator()(firfilt_crcf_s* p) const {
  firfilt_crcf_destroy(p);
}

double half_band_beside(double apart_hz) {
  return std::clamp(apart_hz - kNeighbourReachHz, kNarrowestHalfBandHz,
                    kWidestHalfBandHz);
}

ChannelMixer::ChannelMixer(int sample_rate, double hz, double half_band_hz,
                           double hz_per_second)
    : sample_rate_(sample_rate),
      half_band_hz_(half_band_hz),
      follower_(hz, hz_per_second, kDeadZoneShare * half_band_hz),
      nco_(nco_crcf_create(LIQUID_NCO)),
      resampler_(msresamp_crcf_create(static_cast<float>(kBasebandRate / sample_rate),
                                      kStopbandDb)) {
  nco_crcf_set_frequency(nco_.get(), turn_of(hz, sample_rate));
  // The resampler's delay, which it gives in input samples, in baseband
  // ones.
  delay_ = msresamp_crcf_get_delay(resampler_.get()) * kBasebandRate / sample_rate;
  // The widest channel is the resampler's own band: no filter after it,
  // whose length would smear a burst silenced, or a dropout, over 60 ms
  // either side.
  if (half_band_hz >= kWidestHalfBandHz) return;
  std::vector<float> taps(kFilterTaps);
  const double edge_hz = half_band_hz + kFilterEdgeBeyondHz;
  liquid_firdes_kaiser(kFilterTaps, static_cast<float>(edge_hz / kBasebandRate),
                       kFilterStopbandDb, 0.0f, taps.data());
  // Unit gain at the tone.
  float sum = 0;
  for (float t : taps) sum += t;
  for (float& t : taps) t /= sum;
  filter_.reset(firfilt_crcf_create(taps.data(), kFilterTaps));
  delay_ += (kFilterTaps - 1) / 2.0;
}

ChannelMixer::~ChannelMixer() = default;

void ChannelMixer::mix(std::span<const float> samples,
                       std::vector<std::complex<float>>& out) {
  mixed_.resize(kMixBlock);
  for (std::size_t start = 0; start < samples.size(); start += kMixBlock) {
    const std::size_t count = std::min(kMixBlock, samples.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      if (++since_move_ >= kMoveSamples) {
        since_move_ = 0;
        if (follower_.rate() != 0) {
          const double hz =
              follower_.advance(static_cast<double>(kMoveSamples) / sample_rate_);
          nco_crcf_set_frequency(nco_.get(), turn_of(hz, sample_rate_));
        }
      }
      nco_crcf_mix_down(nco_.get(), std::complex<float>(samples[start + i], 0.0f),
                        &mixed_[i]);
      nco_crcf_step(nco_.get());
    }
    resampled_.resize(2 * count + 16);
    unsigned int produced = 0;
    msresamp_crcf_execute(resampler_.get(), mixed_.data(),
                          static_cast<unsigned int>(count), resampled_.data(), &produced);
    const std::size_t first = out.size();
    out.insert(out.end(), resampled_.begin(), resampled_.begin() + produced);
    if (filter_ != nullptr)
      firfilt_crcf_execute_block(filter_.get(), out.data() + first, produced,
                                 out.data() + first);
  }
}

}  // namespace cw::listen
