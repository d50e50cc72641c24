#pragma once

// The listener's front end: from the receiver's audio to the beacon's
// baseband. The noise blanker silences bursts of static in the wide-band
// audio first; the audio is then held until the tone is known (found in the
// first seconds, or told), the tone mixed down to the middle of a 500 Hz
// baseband and resampled to it; the mixer follows a tone that the keying
// evidence finds drifting out of the middle (a satellite's Doppler shift).
// The stages after it see only the baseband, in blocks as it is made, with
// the baseband samples that a silenced burst reaches marked.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "listen/hum_canceller.hpp"
#include "listen/noise_blanker.hpp"

struct msresamp_crcf_s;
struct nco_crcf_s;

namespace cw::listen {

class FrontEnd {
 public:
  // Takes each block of baseband as it is made, and for each of its samples
  // whether a burst silenced there reaches it (1) or not (0).
  using BasebandSink = std::function<void(std::span<const std::complex<float>>,
                                          std::span<const std::uint8_t>)>;

  // `tone_hz` 0: find it. The rate and tone are checked by the listener.
  FrontEnd(int sample_rate, double tone_hz);

  // Takes audio; gives the baseband made of it to `out`.
  void push(std::span<const float> samples, const BasebandSink& out);
  // The input has ended: a tone not yet found is looked for in what was
  // held, however short, and the baseband made.
  void finish(const BasebandSink& out);

  // Whether the tone is known and the baseband is being made.
  bool tuned() const { return nco_ != nullptr; }
  // The tone taken: 0 until it is known.
  double tone_hz() const { return tone_hz_; }
  // Sets the mixer moving toward a tone that the evidence finds `offset_hz`
  // from the baseband's middle, or keeping still.
  void follow(double offset_hz);

  // The baseband's rate [samples/s].
  double baseband_rate() const;
  // When the baseband's sample 0 was heard, from the first sample of the
  // input [s]: the audio let go before the tone was found, less the
  // resampler's delay.
  double baseband_origin_seconds() const;

 private:
  struct NcoDestroy {
    void operator()(nco_crcf_s* nco) const;
  };
  struct ResamplerDestroy {
    void operator()(msresamp_crcf_s* resampler) const;
  };

  // Takes audio that the blanker let through.
  void take(std::span<const float> samples, const BasebandSink& out);
  void acquire_tone(bool final, const BasebandSink& out);
  // Marks the baseband samples [0, count) of the last block that a run
  // silenced reaches.
  void mark_blanked(std::size_t count);
  void to_baseband(std::span<const float> samples, const BasebandSink& out);

  int sample_rate_;
  double given_tone_hz_;
  HumCanceller hum_;
  std::vector<float> dehummed_;
  NoiseBlanker blanker_;
  std::vector<float> let_through_;
  // The runs silenced that the baseband has not passed yet.
  std::vector<SampleRun> new_runs_;
  std::deque<SampleRun> runs_;
  // Baseband samples made so far.
  std::uint64_t baseband_made_ = 0;
  // Before the tone is known: the samples so far, and how many went before.
  std::vector<float> raw_;
  double raw_dropped_ = 0;
  double tone_hz_ = 0;
  double mixer_hz_ = 0;              // what the mixer mixes down from: the tone, followed
  double follow_hz_per_second_ = 0;  // how fast it moves
  std::unique_ptr<nco_crcf_s, NcoDestroy> nco_;
  std::unique_ptr<msresamp_crcf_s, ResamplerDestroy> resampler_;
  double baseband_delay_ = 0;  // the resampler's [baseband samples]
  // Room for one block of audio mixed down, and for what the resampler
  // makes of it.
  std::vector<std::complex<float>> mixed_;
  std::vector<std::complex<float>> resampled_;
  std::vector<std::uint8_t> blanked_;
};

}  // namespace cw::listen
