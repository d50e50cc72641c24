#pragma once

// Listening live: blocks from a sound input handed to the listener a clock
// window late, with the clock's corrections (live_clock.hpp; the first
// seconds are held until the clock has the card's start, whose correction
// goes before them), until the user asks the run to end or the input goes.
// Where samples were lost (an overrun the input tells of, or a lack the
// clock finds at once), they went somewhere in the window held, and all of
// it is heard as lost audio: no character there is sure. And the status
// line a terminal shows meanwhile: the tone, the speed, the level over the
// noise (the listener's own measures), the input's health and the last
// line written. The sound input, the clock's readings
// and the status's destination are handed in, so that a test can run it on
// made-up sound and time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "listen/listener.hpp"
#include "listen/live_clock.hpp"
#include "listen/sound_input.hpp"

namespace cw::listen {

// An input that sends nothing for this long has gone [s], whatever the
// sound system says: a device never pauses for a second.
inline constexpr double kSilentInputSeconds = 5;
// The status line is drawn again after this much time [s].
inline constexpr double kStatusSeconds = 0.25;

// What the status line says.
struct LiveStatus {
  double tone_hz = 0;  // 0: not found yet
  double wpm = 0;
  double over_noise_db = 0;  // NaN: not known yet
  std::uint64_t overruns = 0;
  int clock_jumps = 0;
  std::string last_line{};  // empty: none yet
};

// The status line's text, at most `width` characters (the line written last
// is cut to fit): "700 Hz 20.0 WPM S/N 14 dB, no overruns | [12:00:00] DE".
// The S/N is the tone's energy in a unit of the keying over the noise's.
std::string status_text(const LiveStatus& status, std::size_t width);

struct LiveHooks {
  std::function<bool()> stop;   // the run is asked to end
  std::function<double()> now;  // the system clock [s since 1970]
  // Given a new status every kStatusSeconds; may be empty.
  std::function<void(const LiveStatus&)> status{};
  const std::string* last_line = nullptr;  // the line written last, for it
};

struct LiveEnd {
  bool input_gone = false;    // else asked to end
  std::string problem{};      // why the input ended
  std::uint64_t samples = 0;  // handed to the listener
};

// Runs until hooks.stop() or the input ends; the listener is not finished.
LiveEnd listen_live(SoundSource& source, Listener& listener, LiveClock& clock,
                    const LiveHooks& hooks);

}  // namespace cw::listen
