#pragma once

// Makes test recordings of a beacon: machine-keyed Morse on a tone, with
// white noise at a given signal-to-noise ratio, slow fading, a wandering
// tone, keying jitter, call signs between frames and several transmissions,
// and the truth of what was sent and when.

#include <cstdint>
#include <string>
#include <vector>

namespace cw::listen {

struct RecordingSpec {
  int sample_rate = 8000;
  double tone_hz = 700;
  double wpm = 20;
  // The tone's power while the key is down against the noise's in 2500 Hz.
  double snr_db = 10;
  // The tone wanders by up to this much, once every drift_period_s; its
  // fastest change is 2 pi drift_hz / drift_period_s a second.
  double drift_hz = 0;
  double drift_period_s = 20;
  // The amplitude falls and rises by this share, once every fade_period_s.
  double fade_depth = 0;
  double fade_period_s = 9;
  // Each element and gap is longer or shorter by this share (standard
  // deviation) of its length.
  double jitter = 0;
  int transmissions = 3;
  // Each transmission starts with "DE" and a call sign.
  bool call_signs = true;
  double lead_s = 1.5;   // noise before the first transmission
  double pause_s = 3.0;  // between transmissions, and after the last
  std::uint64_t seed = 1;
};

// One word or frame sent, and when its first element began.
struct Sent {
  double start_s;
  std::string text;
  bool frame;
};

struct Recording {
  int sample_rate;
  std::vector<float> samples;  // within -1 to 1
  std::vector<Sent> sent;
};

Recording generate_recording(const RecordingSpec& spec);

}  // namespace cw::listen
