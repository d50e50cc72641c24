#pragma once

// Follows a keyed tone's frequency motion with the mixer: a satellite's
// Doppler curve (up to 1 kHz either way, up to 20 Hz a second at its
// steepest) and a steady drift. A loop of the second order: the mixer moves
// at the rate the tone was last seen to move, corrected toward where the
// tracking finds the tone, and the rate itself learns from what is left of
// that offset. Where the key is up or the tone lost (a pause, a fade, a
// dropout), the mixer keeps moving at the rate learnt, so that a tone on a
// Doppler curve is where the mixer is when it comes back.
//
// The loop is slow against a mark (seconds, not a unit): the tracking in
// the baseband follows each step, and the mixer only keeps the tone near
// the baseband's middle, its steps too small for the tone's phase from mark
// to mark to notice.

namespace cw::listen {

// Offsets within this [Hz] move the mixer not at all: the tracking in the
// baseband follows a tone that wanders so far by itself (the generator's
// wander of 30 Hz either way), and a mixer that chased each wander would
// only add its own lag to it.
inline constexpr double kDeadZoneHz = 35;

class ToneFollower {
 public:
  // `hz`: where the mixer starts [Hz]; `rate`: how fast the tone was
  // seen to move before [Hz a second]; `dead_zone_hz`: how far the tone
  // may lie from the middle before the mixer moves toward it (at most
  // kDeadZoneHz: a narrow channel keeps the tone nearer).
  explicit ToneFollower(double hz, double rate = 0, double dead_zone_hz = kDeadZoneHz);

  // Over `seconds` of audio: the tracking found the keyed tone `offset_hz`
  // from the mixer's frequency, or (keyed false) did not hear it. Sets the
  // mixer's rate for the next stretch of audio.
  void observe(double offset_hz, bool keyed, double seconds);
  // Moves the mixer on by `seconds` at its rate; gives its frequency [Hz].
  double advance(double seconds);

  double hz() const { return hz_; }
  // How fast the mixer moves [Hz a second]: the rate learnt and the
  // correction toward the tone.
  double rate() const { return rate_ + correction_; }
  // How fast the tone was learnt to move [Hz a second].
  double learnt_rate() const { return rate_; }
  // How long the tone has not been heard [s].
  double unheard_seconds() const { return unheard_; }

 private:
  double hz_;
  double dead_zone_hz_;
  double rate_ = 0;
  double correction_ = 0;
  double unheard_ = 0;
};

}  // namespace cw::listen
