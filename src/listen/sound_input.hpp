#pragma once

// The sound card as the listener's input, through PortAudio: the system's
// sound inputs listed, one opened by name or number, and its samples handed
// over as they come. PortAudio's callback runs on a thread of its own and
// must never wait: it copies each block into a ring that the listener's
// thread empties, stamps it with the system clock, and counts the blocks
// that found the ring full or that the system itself lost (overruns).
//
// SoundSource is what the live run reads, so that it can be handed a made-up
// source in tests; PortAudio's messages while it probes the system's sound
// servers (ALSA, JACK) are kept out of sight.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace cw::listen {

// Samples as a sound input delivers them: floats, full scale 1.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual int sample_rate() const = 0;
  // Waits up to `wait_seconds` for samples and copies up to into.size() of
  // them; 0 when none came.
  virtual std::size_t read(std::span<float> into, double wait_seconds) = 0;
  // The samples delivered so far, and when the last of them was taken on
  // the system clock [s since 1970]; 0 and 0 before the first.
  struct Stamp {
    std::uint64_t samples = 0;
    double taken = 0;
  };
  virtual Stamp stamp() const = 0;
  // How many times samples were lost: the system's overruns and blocks for
  // which the ring had no room.
  virtual std::uint64_t overruns() const = 0;
  // Empty while the input lives; else why it ended (the device gone).
  virtual std::string problem() const = 0;
};

// A sound input of the system, as PortAudio names it.
struct SoundDevice {
  int number = 0;      // PortAudio's index, which --device also takes
  std::string name{};  // as the system names it
  std::string host{};  // its host API: ALSA, JACK, MME, Windows WASAPI...
  int channels = 0;    // input channels
  double rate = 0;     // its default sample rate [Hz]
  bool is_default = false;
};

struct SoundDevices {
  std::vector<SoundDevice> inputs{};
  std::string problem{};  // why none could be listed
};

// The system's sound inputs (devices with no input channel are left out).
SoundDevices list_sound_inputs();

// Which of `inputs` `name` means: its number, its whole name (alone, or
// with its host API in brackets after it, as --list-devices writes it), or
// else the one input whose name and host API hold it (letter case aside);
// an empty name is the default. Gives the index into `inputs`, or -1 with why in
// `problem`.
int pick_sound_input(const std::vector<SoundDevice>& inputs, const std::string& name,
                     std::string& problem);

struct OpenedSound {
  std::unique_ptr<SoundSource> source{};  // null when the open failed
  std::string problem{};
  SoundDevice device{};  // what was opened
  int channels = 0;      // opened; `channel` of them is heard
};

// Opens input `name` (pick_sound_input) to hear channel `channel` (from 1)
// at its default rate, or else the first of a few common rates the device
// takes (at least 8 kHz).
OpenedSound open_sound_input(const std::string& name, int channel);

}  // namespace cw::listen
