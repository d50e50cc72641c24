#pragma once

// The listener's front end: from the receiver's audio to the baseband of
// every keyed signal in the passband. The noise blanker silences bursts of
// static in the wide-band audio first; the audio is then held until the
// signals are known (found in the first seconds; a tone told is taken
// first), and each signal gets a channel of its own (ChannelMixer): mixed
// down to the middle of a 500 Hz baseband, narrowed to the band no other
// signal shares, the mixer following the tone's Doppler curve or drift.
// A signal that begins later (the satellite rising while another station
// keys) is looked for again every kToneSeconds in the audio since the last
// look, over the band the signals followed left, until told to stop; its
// channel starts at that audio's beginning.
// The stages after it see only the baseband, signal by signal, in blocks
// as it is made, with the baseband samples that a silenced burst reaches
// marked.
//
// A station keying beside a weaker signal puts its key clicks (the
// sidebands of its edges) into the weaker one's channel, however sharp the
// channel's filter: each edge a pulse there as strong as the weaker tone.
// Each channel's key-down and key-up instants are found on its own
// baseband (where its level crosses half its keyed level), and the samples
// of a weaker signal's baseband near a stronger neighbour's edges are
// marked as the silenced ones are: judged on the samples beside them. The
// baseband is let go kClickHoldSamples late, so that an edge just after a
// block's end still marks the samples before it.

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
#include "listen/tone_search.hpp"

namespace cw::listen {

// A station's key clicks are marked in a signal's channel within this of
// it [Hz]: 400 Hz away a station 20 dB stronger left every frame copied,
// its clicks some 30 dB weaker than 150 Hz away.
inline constexpr double kClickNeighbourHz = 300;
// And in a signal this much weaker than the station, in amplitude (6 dB):
// a station's clicks are some 20 dB below its tone 150 Hz away.
inline constexpr float kClickStronger = 2;
// Whether a station `apart_hz` from a signal whose channel keeps
// `half_band_hz` either side of it leaves clicks to mark there, at its
// keyed level and the signal's: only from outside the band (inside it,
// where a drifting tone passes the station, the station's own tone is
// there, and marks at its edges would only take the signal away).
bool clicks_reach(double apart_hz, double half_band_hz, float station_level, float level);

class FrontEnd {
 public:
  // Takes each block of a signal's baseband as it is made, and for each of
  // its samples whether a burst silenced there reaches it (1) or not (0).
  using BasebandSink =
      std::function<void(std::size_t signal, std::span<const std::complex<float>>,
                         std::span<const std::uint8_t>)>;

  // `tone_hz` 0: find it. The rate and tone are checked by the listener.
  FrontEnd(int sample_rate, double tone_hz);

  // Takes audio; gives the baseband made of it to `out`. `lost`: audio was
  // lost somewhere among these samples, and they are marked as a burst
  // silenced is (though heard as they are).
  void push(std::span<const float> samples, const BasebandSink& out, bool lost = false);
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
  // No more signals are looked for (the beacon is known).
  void stop_searching() { searching_ = false; }
  // Half the band a signal's channel keeps [Hz].
  double half_band_hz(std::size_t signal) const;

  // The baseband's rate [samples/s].
  double baseband_rate() const;
  // When a signal's baseband sample 0 was heard, from the first sample of
  // the input [s]: the audio let go before the signals were found, less
  // the channel's delay.
  double baseband_origin_seconds(std::size_t signal = 0) const;

 private:
  // A signal's channel: where its baseband sample 0 was heard [audio
  // samples from the first], how much baseband it mixed and let go, the
  // band its mixer swept since the last look for new signals; the
  // baseband mixed but not let go; and its keying as its level shows it:
  // the level while keyed (the largest, slowly let go), whether the key is
  // down, and the instants it went down or up [audio samples].
  struct Channel {
    std::unique_ptr<ChannelMixer> mixer;
    double origin = 0;
    std::uint64_t mixed = 0;
    std::uint64_t made = 0;
    double low_hz = 0;
    double high_hz = 0;
    std::vector<std::complex<float>> held;
    float peak = 0;
    bool keyed = false;
    std::deque<double> edges;
  };
  // Adds a run to runs_, kept in order and apart (runs that overlap are
  // joined).
  void add_run(SampleRun run);
  // Takes audio that the blanker let through.
  void take(std::span<const float> samples, const BasebandSink& out);
  void acquire_signals(bool final, const BasebandSink& out);
  // Once tuned: mixes audio down, looking for new signals every
  // kToneSeconds of it.
  void hear(std::span<const float> samples, const BasebandSink& out);
  // Looks for signals begun in the audio held since the last look.
  void search_again(const BasebandSink& out);
  void add_channel(const Tone& tone, double apart_hz, double origin);
  // Marks the held baseband samples [0, count) of a signal that a run
  // silenced reaches.
  void mark_blanked(Channel& channel, std::size_t count);
  // Finds a channel's key edges in the `count` samples it mixed last.
  void find_edges(Channel& channel, std::size_t count);
  // Marks the held samples [0, count) of a signal that a stronger
  // neighbour's key clicks reach.
  void mark_clicks(std::size_t signal, std::size_t count);
  // Lets go of a signal's held baseband: all of it at the end, else all
  // but the last kClickHoldSamples.
  void let_go(std::size_t signal, bool all, const BasebandSink& out);
  // Mixes `samples` down in the channels [from, to), from the first of them
  // on.
  void to_baseband(std::span<const float> samples, std::size_t from, std::size_t to,
                   const BasebandSink& out);

  int sample_rate_;
  double given_tone_hz_;
  HumCanceller hum_;
  std::vector<float> dehummed_;
  NoiseBlanker blanker_;
  std::vector<float> let_through_;
  // The runs silenced (or lost) that the baseband has not passed yet.
  std::vector<SampleRun> new_runs_;
  std::uint64_t pushed_ = 0;  // audio samples taken
  std::deque<SampleRun> runs_;
  // Before the signals are known: the samples so far, and how many went
  // before.
  std::vector<float> raw_;
  double raw_dropped_ = 0;
  std::vector<double> tones_hz_;
  std::vector<Channel> channels_;
  // Once tuned: the audio since the last look for new signals, and where
  // it began [audio samples from the first].
  bool searching_ = true;
  std::vector<float> since_search_;
  double since_search_origin_ = 0;
  std::vector<std::complex<float>> baseband_;
  std::vector<std::uint8_t> blanked_;
};

}  // namespace cw::listen
