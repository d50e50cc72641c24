#pragma once

// Makes test recordings of a beacon, with the truth of what was sent and
// when: machine-keyed Morse on a tone, and what a receiver adds to it. The
// keyed tone may restart its phase at every element or let it wander, use
// Farnsworth spacing and slow key edges, wander, drift and fade; the channel
// adds white noise at a given signal-to-noise ratio, a steady carrier, a
// second keyed signal and short dropouts; the recording may be cut short
// inside the last frame. The same channel can be laid over a recording that
// another program made (impair_recording).

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cw::listen {

// Another tone beside the beacon's, at `offset_hz` from it, its power
// `level_db` against the beacon's while keyed.
struct ExtraTone {
  double offset_hz;
  double level_db;
};

// A stretch of the recording in which the receiver's audio is lost (silent).
struct Dropout {
  double start_s;
  double length_s;
};

// How a keyed oscillator's phase behaves from one element to the next.
enum class Phase {
  kContinuous,  // one oscillator that runs on while the key is up
  kRestarts,    // starts again from zero at every element
  kWanders,     // runs on, but steps by a random angle between elements
};

// Where the recording ends, when not after the last pause.
enum class Cut {
  kNone,
  kFileEnds,   // the file ends inside the last frame's last character
  kToneStops,  // the tone stops there; the noise goes on to the end
};

struct RecordingSpec {
  int sample_rate = 8000;
  double tone_hz = 700;
  double wpm = 20;  // the speed of the characters
  // The overall speed when slower than `wpm`: the gaps between characters
  // and words are lengthened so that a word of 50 units (PARIS) takes as
  // long as at this speed, the characters keep theirs (Farnsworth). 0: none.
  double effective_wpm = 0;
  // The time a key edge takes to rise or fall (raised cosine).
  double edge_s = 0.004;
  Phase phase = Phase::kContinuous;
  // With Phase::kWanders, the standard deviation of the step between
  // elements.
  double phase_step_rad = 0.5;
  // The tone's power while the key is down against the noise's in 2500 Hz.
  double snr_db = 10;
  // The tone wanders by up to this much, once every drift_period_s; its
  // fastest change is 2 pi drift_hz / drift_period_s a second.
  double drift_hz = 0;
  double drift_period_s = 20;
  // And drifts steadily by this much a second (a satellite's Doppler).
  double drift_hz_per_s = 0;
  // The amplitude falls and rises by this share, once every fade_period_s.
  double fade_depth = 0;
  double fade_period_s = 9;
  // Each element and gap is longer or shorter by this share (standard
  // deviation) of its length.
  double jitter = 0;
  int transmissions = 3;
  // Each transmission starts with "DE" and a call sign.
  bool call_signs = true;
  // The share of frames that carry a mode code other than the normal "02",
  // as a receiver log holds now and then.
  double other_mode_share = 0;
  double lead_s = 1.5;   // noise before the first transmission
  double pause_s = 3.0;  // between transmissions, and after the last
  Cut cut = Cut::kNone;
  std::optional<ExtraTone> carrier{};  // a steady line that never keys
  // Another station keying its own transmissions (same speed, other texts).
  std::optional<ExtraTone> second_signal{};
  std::vector<Dropout> dropouts{};
  // This many more dropouts, of 60 to 500 ms each, at random places.
  int random_dropouts = 0;
  std::uint64_t seed = 1;
};

// A recording is made in memory, a double a sample: at most this many
// samples (about 2.3 hours at 8000 Hz, half a gigabyte).
inline constexpr double kMostRecordingSamples = 1 << 26;

// What is wrong with a recording's settings, naming the value; empty when
// it can be made.
std::string settings_problem(const RecordingSpec& spec);

// One word or frame sent, and when its first element began.
struct Sent {
  double start_s;  // NaN where unknown (another program's recording)
  std::string text;
  bool frame;
  bool whole = true;   // false: cut short by the recording's end
  bool beacon = true;  // false: sent by the second signal
};

struct Recording {
  int sample_rate;
  std::vector<float> samples;  // within -1 to 1
  std::vector<Sent> sent;
  std::vector<Dropout> dropouts;  // every dropout laid over it, in order
};

// A recording made to `spec` (settings that settings_problem accepts).
Recording generate_recording(const RecordingSpec& spec);

// Lays the channel that `spec` sets (noise at its SNR, fading, wandering and
// drift, carrier, second signal, dropouts) over `clean`, the keyed tone of
// another program at `sample_rate`, without noise; `sent` is what it holds.
// The tone and its level are measured from the recording. Its keying, speed
// and phase are its own: the keying settings serve only the second
// signal. Gives the problem instead when the recording holds no tone to
// measure.
struct Impaired {
  std::optional<Recording> recording;
  std::string problem;
};
Impaired impair_recording(std::span<const float> clean, int sample_rate,
                          const RecordingSpec& spec, std::vector<Sent> sent);

// The words of a text given to another program, in order, as sent: frames
// are the words of 46 hexadecimal digits; "|" commands are skipped.
std::vector<Sent> sent_of_text(const std::string& text);

// Writes the truth: a line per word sent, "START<TAB>KIND<TAB>TEXT", START
// in seconds ("-" where unknown), KIND "frame" or "word", "cut-frame" or
// "cut-word" for the last one cut short, "other-frame" or "other-word" for
// the second signal's; and a line per dropout, "START<TAB>dropout<TAB>LENGTH".
// False on a write error.
bool write_truth(const Recording& recording, std::FILE* file);

}  // namespace cw::listen
