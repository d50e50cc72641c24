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
// below the noise of the channel), and its edge [Hz] where it has fallen
// by half, between the band kept and the stopband.
constexpr unsigned kFilterTaps = 61;
constexpr float kFilterStopbandDb = 60;
constexpr double kFilterEdgeHz = kChannelHalfBandHz + 20;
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

ChannelMixer::ChannelMixer(int sample_rate, double hz)
    : sample_rate_(sample_rate),
      follower_(hz),
      nco_(nco_crcf_create(LIQUID_NCO)),
      resampler_(msresamp_crcf_create(static_cast<float>(kBasebandRate / sample_rate),
                                      kStopbandDb)) {
  nco_crcf_set_frequency(nco_.get(), turn_of(hz, sample_rate));
  std::vector<float> taps(kFilterTaps);
  liquid_firdes_kaiser(kFilterTaps, static_cast<float>(kFilterEdgeHz / kBasebandRate),
                       kFilterStopbandDb, 0.0f, taps.data());
  // Unit gain at the tone.
  float sum = 0;
  for (float t : taps) sum += t;
  for (float& t : taps) t /= sum;
  filter_.reset(firfilt_crcf_create(taps.data(), kFilterTaps));
  // The resampler's delay, which it gives in input samples, in baseband
  // ones, and the filter's.
  delay_ = msresamp_crcf_get_delay(resampler_.get()) * kBasebandRate / sample_rate +
           (kFilterTaps - 1) / 2.0;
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
    out.resize(first + produced);
    firfilt_crcf_execute_block(filter_.get(), resampled_.data(), produced,
                               out.data() + first);
  }
}

}  // namespace cw::listen
