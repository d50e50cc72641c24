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
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame_reader.hpp"
#include "keying_evidence.hpp"

struct msresamp_crcf_s;
struct nco_crcf_s;

namespace cw::listen {

struct ListenOptions {
  double tone_hz = 0;  // 0: find it
  double wpm = 0;      // 0: find it
  // The UTC time of the first sample, in seconds since midnight.
  double start_seconds = 0;
  // A frame is written as one when every character was heard by at least
  // this margin (log likelihood); otherwise it goes out as a "#" line.
  double sure_margin = 5.0;
};

// One line of the receiver log, without its line end.
using LineSink = std::function<void(const std::string&)>;

class Listener {
 public:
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

 private:
  void acquire_tone(bool final);
  void to_baseband(std::span<const float> samples);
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
  // Before the tone is known: the samples so far, and how many went before.
  std::vector<float> raw_;
  double raw_dropped_ = 0;
  double tone_hz_ = 0;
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
