#pragma once

// The listener's front end: from the receiver's audio to the baseband of
// every keyed signal in the passband. The noise blanker silences bursts of
// static in the wide-band audio first; the audio is then held until the
// signals are known (found in the first seconds; a tone told is taken
// first), and each signal gets a channel of its own (ChannelMixer): mixed
// down to the middle of a 500 Hz baseband, narrowed to the band no other
// signal shares, the mixer following the tone's Doppler curve or drift.
// The stages after it see only the baseband, signal by signal, in blocks
// as it is made, with the baseband samples that a silenced burst reaches
// marked.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "listen/channel_mixer.hpp"
#include "listen/hum_canceller.hpp"
#include "listen/noise_blanker.hpp"

namespace cw::listen {

class FrontEnd {
 public:
  // Takes each block of a signal's baseband as it is made, and for each of
  // its samples whether a burst silenced there reaches it (1) or not (0).
  using BasebandSink =
      std::function<void(std::size_t signal, std::span<const std::complex<float>>,
                         std::span<const std::uint8_t>)>;

  // `tone_hz` 0: find it. The rate and tone are checked by the listener.
  FrontEnd(int sample_rate, double tone_hz);

  // Takes audio; gives the baseband made of it to `out`.
  void push(std::span<const float> samples, const BasebandSink& out);
  // The input has ended: signals not yet found are looked for in what was
  // held, however short, and the baseband made.
  void finish(const BasebandSink& out);

  // Whether the signals are known and their baseband is being made.
  bool tuned() const { return !channels_.empty(); }
  // The signals followed: the first is the tone told, or the strongest.
  std::size_t signals() const { return channels_.size(); }
  // Where a signal was found: 0 until it is known.
  double tone_hz(std::size_t signal = 0) const;
  // Tells a signal's mixer where its tracking heard the tone over the
  // last `seconds`: `offset_hz` from the baseband's middle, or not heard.
  void follow(std::size_t signal, double offset_hz, bool keyed, double seconds);
  // Half the band a signal's channel keeps [Hz].
  double half_band_hz(std::size_t signal) const;

  // The baseband's rate [samples/s].
  double baseband_rate() const;
  // When a signal's baseband sample 0 was heard, from the first sample of
  // the input [s]: the audio let go before the signals were found, less
  // the channel's delay.
  double baseband_origin_seconds(std::size_t signal = 0) const;

 private:
  // Takes audio that the blanker let through.
  void take(std::span<const float> samples, const BasebandSink& out);
  void acquire_signals(bool final, const BasebandSink& out);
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
  // Baseband samples made so far, of each signal.
  std::uint64_t baseband_made_ = 0;
  // Before the signals are known: the samples so far, and how many went
  // before.
  std::vector<float> raw_;
  double raw_dropped_ = 0;
  std::vector<double> tones_hz_;
  std::vector<std::unique_ptr<ChannelMixer>> channels_;
  std::vector<std::complex<float>> baseband_;
  std::vector<std::uint8_t> blanked_;
};

}  // namespace cw::listen
