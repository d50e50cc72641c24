#pragma once

// Keeps a live listener's times on the system clock. The listener stamps
// each line with its first sample's index over the rate, from the start of
// the run; a sound card counts samples by a crystal of its own, which runs
// fast or slow of the system clock (by up to a few hundred parts in a
// million: a second in an hour), loses samples when the input overruns, and
// delivers them in bursts, late by a varying share of a block.
//
// So the samples are handed on with a correction: the card's sample c was
// taken at about c / rate + lateness, where the lateness is the least seen
// over the last few seconds of (arrival on the system clock - c / rate),
// the least because delivery can only be late. The listener should have
// heard (that time - the run's start) * rate samples by then; what it lacks
// is made up with silence, what it has too many of is dropped. The first
// seconds of samples are not looked at: sound servers start a stream with a
// burst of what they held (sound from before the start). The first
// correction, the card's start, is made at once from a whole window; after it small
// errors (the drift) are mended slowly, a sample in a thousand at most, big ones (lost
// samples, a clock set) at once; a jump of the system clock beyond a minute
// is taken as the clock being set, not as sound lost: the count goes on
// from there and the jump is reported.

#include <cstdint>

namespace cw::listen {

// The window over which the least lateness is taken [s]: many blocks, yet
// short enough that lost samples are made up soon.
inline constexpr double kClockWindowSeconds = 4;
// The samples not looked at, at the start [s of sound]: a sound server's
// burst at a stream's start is a fraction of this.
inline constexpr double kClockSettleSeconds = 2;
// Errors up to this are mended slowly [s]: far beyond the card's drift in a
// window, well inside the second a line's time is written to.
inline constexpr double kClockSlewLimitSeconds = 0.05;
// The slow mending's pace [samples a sample]: ten times a poor crystal's
// drift, inaudible to the tone filters.
inline constexpr double kClockSlewRate = 1e-3;
// Beyond this the system clock was set, not sound lost [s].
inline constexpr double kClockJumpSeconds = 60;

class LiveClock {
 public:
  // `start`: the system time the listener's first sample stands for
  // [s since 1970].
  LiveClock(int sample_rate, double start);

  // The card has delivered `samples` in all, the last of them by `arrival`
  // on the system clock [s since 1970].
  void observe(std::uint64_t samples, double arrival);

  // How many samples to add (silence, > 0) or drop (< 0) before the next
  // `count` the card delivers, and whether made at once after the card's
  // start: samples lost (or a count that leapt), somewhere in the last
  // window. Call once for each block handed on.
  struct Correction {
    std::int64_t samples = 0;
    bool at_once = false;
  };
  Correction correction(std::size_t count);

  // Whether the card's start has been measured (its correction made).
  bool anchored() const { return anchored_; }
  // The system clock's jumps taken as the clock being set, and the last [s].
  int jumps() const { return jumps_; }
  double last_jump() const { return last_jump_; }
  // The correction so far: samples added less those dropped.
  std::int64_t shift() const { return shift_; }

 private:
  double rate_;
  double start_;
  // The least lateness in the window's two halves, and when the current
  // half began; +inf: none seen yet.
  double least_previous_;
  double least_current_;
  double half_began_ = 0;
  bool observed_ = false;
  double first_seen_ = 0, last_seen_ = 0;  // the arrivals looked at [s]
  std::int64_t shift_ = 0;
  double credit_ = 0;      // samples the slow mending may still move
  bool anchored_ = false;  // the first correction made
  int jumps_ = 0;
  double last_jump_ = 0;
};

}  // namespace cw::listen
