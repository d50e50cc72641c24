#pragma once

// The listener: from audio samples to the lines of a receiver log. It finds
// the beacon's tone and keying speed in the first seconds (unless it is
// told them), follows the tone as it wanders, gathers keying evidence, and
// decodes each stretch of keying between pauses once the pause has come:
// words by a search over all of Morse, and where those hold a frame, the
// frame again by a search that knows its alphabet and length, guided the
// second time by the first reading. Memory stays bounded however long the
// input runs.

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "listen/frame_reader.hpp"
#include "listen/keying_evidence.hpp"

struct msresamp_crcf_s;
struct nco_crcf_s;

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
// The largest margin that --sure may ask for [log likelihood]: far above
// any a real frame is heard by.
inline constexpr double kMaxSureMargin = 1000;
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
  // A frame is written as one when every character was heard by at least
  // this margin (log likelihood); otherwise it goes out as a "#" line.
  double sure_margin = 7.0;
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

  void push(std::span<const float> samples);
  // The input has ended: decodes what is left, even a transmission cut off.
  void finish();

  // What was found, for messages: 0 until then.
  double tone_hz() const { return tone_hz_; }
  double wpm() const;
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
  void acquire_tone(bool final);
  void to_baseband(std::span<const float> samples);
  // Sets the mixer moving toward a tone the tracking finds `offset_hz` from
  // the baseband's middle, or keeping still.
  void follow_tone(double offset_hz);
  void acquire_speed(bool final);
  void take_steps();
  // Decodes the stretch of keying held, writes its lines, and lets it go;
  // `ends_in_pause` when a pause ended it.
  void decode(bool ends_in_pause);
  void emit(std::span<const KeyingEvidence::Step> steps, std::size_t first_step,
            Pauses pauses);
  std::string clock(std::size_t step);

  int sample_rate_;
  ListenOptions options_;
  LineSink sink_;
  std::string problem_;
  // The samples pushed so far, and the last block as it is heard.
  std::uint64_t pushed_ = 0;
  Unusable unusable_;
  std::vector<float> usable_;
  // Before the tone is known: the samples so far, and how many went before.
  std::vector<float> raw_;
  double raw_dropped_ = 0;
  double tone_hz_ = 0;
  double mixer_hz_ = 0;              // what the mixer mixes down from: the tone, followed
  double follow_hz_per_second_ = 0;  // how fast it moves
  nco_crcf_s* nco_ = nullptr;
  msresamp_crcf_s* resampler_ = nullptr;
  double baseband_rate_ = 0;
  double baseband_delay_ = 0;
  // Baseband: held until the speed is known.
  std::vector<std::complex<float>> baseband_;
  // Room for one block of audio mixed down, and for what the resampler
  // makes of it.
  std::vector<std::complex<float>> mixed_;
  std::vector<std::complex<float>> scratch_;
  double unit_ = 0;
  // Evidence steps a unit of the gaps between characters and words: more
  // than steps_per_unit_ for Farnsworth spacing.
  double gap_steps_per_unit_ = 0;
  std::unique_ptr<KeyingEvidence> evidence_;
  std::unique_ptr<FrameReader> reader_;
  double steps_per_unit_ = 0;
  std::vector<KeyingEvidence::Step> new_steps_;
  // The evidence not yet decoded, and the index of its first step.
  std::vector<KeyingEvidence::Step> pending_;
  std::size_t pending_first_ = 0;
  std::size_t quiet_steps_ = 0;
  bool heard_ = false;
  // Whether the stretch held began after a word gap's silence or more.
  bool after_pause_ = false;
  // The time of the line written last, in seconds since the start's midnight.
  double last_line_seconds_ = 0;
};

}  // namespace cw::listen
