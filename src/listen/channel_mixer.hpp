#pragma once

// One signal's channel: the audio mixed down from where its tone is, to a
// baseband of kBasebandRate, and narrowed to the band around the tone that
// no other signal shares, so that a stronger station 150 Hz away (or more)
// leaves nothing in it but its key clicks (which the front end marks). The
// mixer follows the tone's frequency motion (ToneFollower) in steps too
// small for the tone's phase from mark to mark to notice.

#include <complex>
#include <memory>
#include <span>
#include <vector>

#include "listen/tone_follower.hpp"

struct nco_crcf_s;
struct msresamp_crcf_s;
struct firfilt_crcf_s;

namespace cw::listen {

// The baseband around a tone [samples/s]: wide enough for a tone that
// wanders by tens of hertz, narrow enough to keep the work small.
inline constexpr double kBasebandRate = 500;
// Half a channel's band [Hz]: at the widest, what the resampler keeps
// whole (the noise beside the tone is measured over it, the wider the
// steadier); at the narrowest, the tone, the tracking's error within the
// mixer's dead zone (half the band), and the noise beside them: at 60 Hz a
// station 20 dB stronger 150 Hz away left its key clicks in the band and
// a third of the frames sure, at 40 Hz three quarters, at 30 Hz the noise
// measured on too few bins none. A channel is made as wide as its
// neighbours allow: a station's keying sidebands reach this far beside it
// into the filter's stopband.
inline constexpr double kWidestHalfBandHz = 200;
inline constexpr double kNarrowestHalfBandHz = 40;
inline constexpr double kNeighbourReachHz = 110;
// The half band for a signal whose nearest neighbour is `apart_hz` away.
double half_band_beside(double apart_hz);

class ChannelMixer {
 public:
  // Audio at `sample_rate`, the tone at `hz` moving by `hz_per_second`,
  // the band kept `half_band_hz` either side of it.
  ChannelMixer(int sample_rate, double hz, double half_band_hz = kWidestHalfBandHz,
               double hz_per_second = 0);
  ~ChannelMixer();
  ChannelMixer(const ChannelMixer&) = delete;
  ChannelMixer& operator=(const ChannelMixer&) = delete;

  // Mixes `samples` down; appends the baseband made of them to `out`.
  void mix(std::span<const float> samples, std::vector<std::complex<float>>& out);

  // The tracking's view of the tone over the last `seconds`: its offset
  // from the baseband's middle, or not heard.
  void observe(double offset_hz, bool keyed, double seconds) {
    follower_.observe(offset_hz, keyed, seconds);
  }
  // Where the mixer stands now [Hz].
  double hz() const { return follower_.hz(); }
  const ToneFollower& follower() const { return follower_; }
  // How far the baseband lags the audio [baseband samples].
  double delay() const { return delay_; }
  double half_band_hz() const { return half_band_hz_; }

 private:
  struct Deleter {
    void operator()(nco_crcf_s* p) const;
    void operator()(msresamp_crcf_s* p) const;
    void operator()(firfilt_crcf_s* p) const;
  };
  int sample_rate_;
  double half_band_hz_;
  ToneFollower follower_;
  std::unique_ptr<nco_crcf_s, Deleter> nco_;
  std::unique_ptr<msresamp_crcf_s, Deleter> resampler_;
  std::unique_ptr<firfilt_crcf_s, Deleter> filter_;
  double delay_ = 0;
  std::size_t since_move_ = 0;
  std::vector<std::complex<float>> mixed_;
  std::vector<std::complex<float>> resampled_;
};

}  // namespace cw::listen
