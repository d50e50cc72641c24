#pragma once

// The listener: from audio samples to the lines of a receiver log, a chain
// of stages. The front end finds the beacon's tone (unless it is told it)
// and mixes it down to a baseband, following it as it drifts; the keying
// speed is found in the first seconds of that (unless told); the keying
// evidence follows the tone as it wanders; the segmenter parts the
// evidence into stretches of keying between pauses; the frame reader reads
// each once its pause has come: words by a search over all of Morse, and
// where those hold a frame, the frame again by a search that knows its
// alphabet and length, guided the second time by the first reading; the
// clock gives the lines their times. Memory stays bounded however long the
// input runs.

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "listen/frame_reader.hpp"
#include "listen/front_end.hpp"
#include "listen/keying_evidence.hpp"
#include "listen/keying_speed.hpp"
#include "listen/line_clock.hpp"
#include "listen/stretch_segmenter.hpp"

namespace cw::listen {

// The sample rates the listener takes [samples/s]: from a telephone-grade
// receiver's to a studio interface's fastest.
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 192000;
// A tone given is heard from this [Hz]: as low as the listener looks for one
// itself; the rest of the band is shared with hum.
inline constexpr double kLowestToneHz = 200;
// A speed given is taken within these [WPM]: machine keying of beacons
// lies well inside, and at the fastest a unit still spans ten samples of
// the 500 Hz baseband.
inline constexpr double kMinWpm = 5;
inline constexpr double kMaxWpm = 60;
// A sample beyond -kSampleLimit to kSampleLimit [full scale] is no audio:
// a float recording may go past full scale, but not by 60 dB unless it is
// broken. Within it, the largest energy formed (a 65536-point FFT bin of the
// tone search, (65536 * 1000)^2, about 4e15) and its square stay far inside
// a float's 3e38.
inline constexpr float kSampleLimit = 1000;

struct ListenOptions {
  double tone_hz = 0;  // 0: find it; else kLowestToneHz to below half the rate
  double wpm = 0;      // 0: find it; else kMinWpm to kMaxWpm
  // The UTC time of the first sample, in seconds since midnight.
  double start_seconds = 0;
  // A frame or a word is written as heard when the probability that it is
  // wrong is below this (kLeastSureBound to kLargestSureBound) and every
  // other rule of the verdict holds; otherwise it goes out as a "#" line.
  double sure_bound = kDefaultSureBound;
};

// What is wrong with `options` for a listener at `sample_rate`, naming the
// bad value and what is taken; empty when they are good.
std::string check_listen_options(int sample_rate, const ListenOptions& options);

// One line of the receiver log, without its line end.
using LineSink = std::function<void(const std::string&)>;

// Samples that are not numbers (NaN, infinities) or lie beyond kSampleLimit
// are heard as silence: each costs only its own moment, and none spoils a
// sum, a level or the tone's track.
class Listener {
 public:
  // Checks the options (check_listen_options); a listener made with bad
  // ones hears nothing and says why in problem().
  Listener(int sample_rate, const ListenOptions& options, LineSink sink);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // `lost`: audio was lost somewhere among these samples (a sound input
  // that dropped some), so no character they reach is sure.
  void push(std::span<const float> samples, bool lost = false);
  // The input has ended: decodes what is left, even a transmission cut off.
  void finish();

  // What was found of the beacon (or the first signal, until the beacon is
  // known), for messages: 0 until then.
  double tone_hz() const { return front_.tone_hz(beacon()); }
  double wpm() const;
  // The lengths of the elements and gaps the beacon's reading keys to.
  KeyingTiming timing() const;
  // The tone's level over the noise's, each a unit's energy, for a live
  // status line [dB]: NaN until the keying is followed.
  double level_over_noise_db() const;
  // Why the listener was refused its options; empty when it listens.
  const std::string& problem() const { return problem_; }

  // The samples heard as silence (not numbers, or beyond kSampleLimit), and
  // the first one's index.
  struct Unusable {
    std::uint64_t count = 0;
    std::uint64_t first = 0;
  };
  const Unusable& unusable() const { return unusable_; }

 private:
  // What is heard of one signal: its baseband held until its speed is
  // known, then its keying evidence, parted into stretches and read.
  struct Signal {
    std::vector<std::complex<float>> baseband;
    std::vector<std::uint8_t> blanked;
    double unit = 0;  // [s]
    KeyingTiming timing{};
    // Its baseband from the start, kept from when its speed is known until
    // how far its lengths stray is measured again over more of it.
    std::vector<std::complex<float>> spread_baseband;
    std::unique_ptr<KeyingEvidence> evidence;
    std::unique_ptr<StretchSegmenter> segmenter;
    std::unique_ptr<FrameReader> reader;
    std::vector<KeyingEvidence::Step> new_steps;
    // Its lines read and not yet written (nor let go), each with the step
    // its transmission began at; whether any was sure, and how many read as
    // a frame were a frame's length, sure or not.
    struct Held {
      std::size_t step;
      HeardLine line;
    };
    std::vector<Held> held;
    bool sure = false;
    int frames = 0;
  };

  // Takes a block of a signal's baseband from the front end.
  void take_baseband(std::size_t signal, std::span<const std::complex<float>> baseband,
                     std::span<const std::uint8_t> blanked);
  void acquire_speed(std::size_t signal, bool final);
  // The levels the keying's speed and timing are measured from.
  std::vector<float> rhythm_levels(std::size_t signal,
                                   std::span<const std::complex<float>> baseband);
  void measure_spread(std::size_t signal);
  // The reader of a signal's stretches, by its timing as measured so far.
  std::unique_ptr<FrameReader> reader_of(const Signal& signal) const;
  void take_steps(std::size_t signal);
  // Reads one stretch of a signal's keying, and writes its lines if that
  // signal is the beacon.
  void read(std::size_t signal, const Stretch& stretch);
  // Settles which signal is the beacon, where what was read tells, and
  // writes the lines that are to be written: `final` at the input's end.
  void settle(bool final);
  // Writes a signal's lines held, and lets them go.
  void write_held(std::size_t signal);
  // The signal whose lines are written (see settle()); the first signal
  // (the tone told, or the strongest) until one is known.
  std::size_t beacon() const { return beacon_ < signals_.size() ? beacon_ : 0; }
  bool beacon_known() const { return beacon_ < signals_.size(); }

  int sample_rate_;
  ListenOptions options_;
  LineSink sink_;
  std::string problem_;
  // The samples pushed so far, and the last block as it is heard.
  std::uint64_t pushed_ = 0;
  Unusable unusable_;
  std::vector<float> usable_;
  FrontEnd front_;
  std::vector<Signal> signals_;
  std::size_t beacon_ = static_cast<std::size_t>(-1);  // none yet
  LineClock clock_;
};

}  // namespace cw::listen
