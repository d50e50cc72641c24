#pragma once

// The noise blanker: finds the bursts of static in the receiver's wide-band
// audio (ignition, lightning, a switching supply: 1 to 25 ms, far above the
// noise) and silences them before any narrow filter spreads them over a
// mark's length. A burst is a rise of the audio's power, over 1 ms blocks,
// well above its level of the moments before, that falls back within the
// longest burst's length, and whose spectrum is spread over the band (a
// tone's power stands in a few bins: the fastest dots, as long as the
// longest bursts, and two tones beating, whose power flickers). A key-down
// rises too but stays up (and a burst on it, or as it began, is the part of
// the rise far above the rest); bursts one after another, longer together
// than one, are noise all through.
//
// The audio comes out as it went in, a burst's samples set to 0, later by
// twice the longest burst's length (the blanker must see a rise fall back,
// or stay up, before it knows it for a burst or not), with the runs of
// samples silenced.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cw::listen {

// Samples [first, end) of the audio, counted from its first.
struct SampleRun {
  std::uint64_t first;
  std::uint64_t end;
  friend bool operator==(const SampleRun&, const SampleRun&) = default;
};

class NoiseBlanker {
 public:
  explicit NoiseBlanker(int sample_rate);

  // Takes audio; appends what comes out of it to `out`, and the runs of
  // samples it silenced to `blanked` (in order, never overlapping).
  void push(std::span<const float> samples, std::vector<float>& out,
            std::vector<SampleRun>& blanked);
  // The input has ended: appends the audio still held.
  void finish(std::vector<float>& out, std::vector<SampleRun>& blanked);

  // How long a rise of noise (a burst, or bursts one after another) may
  // last and still be blanked [s].
  static double longest_noise_seconds();

 private:
  void end_block(std::vector<SampleRun>& blanked);
  // Adds a block's power to those the level is measured on.
  void remember(float power);
  // Whether most of the rise stands high enough above the level before it.
  bool high();
  // Whether some blocks of the rise stand far above most of it.
  bool stands_out();
  // Silences the blocks of a rise judged keying that stand far above most
  // of it (a burst on a mark, or as it began); the others are the level.
  void blank_bursts_on_keying(std::vector<SampleRun>& blanked);
  // Silences samples [first, end) and the guard either side.
  void blank(std::uint64_t first, std::uint64_t end, std::vector<SampleRun>& blanked);
  // Whether the rise over samples [first, end) is a burst, not a tone.
  bool spread(std::uint64_t first, std::uint64_t end) const;
  void release(std::size_t keep, std::vector<float>& out);

  int sample_rate_;
  std::size_t block_;     // samples a block
  std::size_t longest_;   // blocks a burst may last
  std::size_t judged_;    // blocks a rise lasts before it is judged keying
  std::size_t guard_;     // samples blanked either side of a burst
  std::size_t spectrum_;  // samples a rise's spectrum is taken over
  // The audio held: samples [held_first_, held_first_ + held_.size()).
  std::vector<float> held_;
  std::uint64_t held_first_ = 0;
  std::uint64_t seen_ = 0;
  double block_energy_ = 0;
  std::size_t block_fill_ = 0;
  // The powers of the latest blocks outside bursts, for the level before a
  // rise, and the next one's place.
  std::vector<float> recent_;
  std::size_t recent_next_ = 0;
  std::vector<float> scratch_;
  float level_ = 0;
  // A rise under way: its first sample, its blocks' powers, and the level
  // before it.
  bool rising_ = false;
  std::uint64_t rise_first_ = 0;
  std::vector<float> rise_powers_;
  float rise_level_ = 0;
  // The end of the last run silenced, so that runs never overlap.
  std::uint64_t blanked_end_ = 0;
};

}  // namespace cw::listen
