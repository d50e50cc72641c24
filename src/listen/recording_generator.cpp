/*
 * Builds a synthetic Morse recording in two passes. The first lays out the whole timeline as a
 * list of key-down and key-up stretches, noting the start time and text of each word on the way.
 * The second walks that list once and renders samples, adding noise to the keyed tone. One seeded
 * generator feeds call signs, frame seeds, jitter and noise in turn, so adding or reordering a
 * draw changes everything drawn after it.
 */
#include "recording_generator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "morse_code.hpp"

namespace cw::listen {

namespace {

// A stretch of key-down or key-up, in units.
struct Keying {
  bool down;
  // Holds units from key_word, but seconds once generate_recording has scaled and jittered the
  // stretch.
  double units;
};

// The keying of a word, without the gaps around it.
void key_word(const std::string& word, std::vector<Keying>& keying) {
  for (std::size_t c = 0; c < word.size(); ++c) {
    // Gaps go only between characters, so the caller's word gap is not lengthened by a character
    // gap.
    if (c > 0) keying.push_back({false, kCharacterGapUnits});
    const std::string_view pattern = morse_pattern(word[c]);
    for (std::size_t e = 0; e < pattern.size(); ++e) {
      if (e > 0) keying.push_back({false, kElementGapUnits});
      keying.push_back({true, pattern[e] == '-' ? double{kDashUnits} : 1.0});
    }
  }
}

std::string random_call_sign(std::mt19937_64& random) {
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string call;
  for (int i = 0; i < 2; ++i) call += letters[random() % 26];
  call += static_cast<char>('0' + random() % 10);
  for (int i = 0; i < 3; ++i) call += letters[random() % 26];
  return call;
}

// A frame as a beacon sends it: the normal mode code 02 and 44 random
// hexadecimal digits.
std::string random_frame(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const char* digits = "0123456789ABCDEF";
  std::string frame = "02";
  while (frame.size() < 46) frame += digits[random() % 16];
  return frame;
}

}  // namespace

Recording generate_recording(const RecordingSpec& spec) {
  std::mt19937_64 random(spec.seed);
  Recording recording{spec.sample_rate, {}, {}};
  const double unit_s = 1.2 / spec.wpm;
  const double rate = spec.sample_rate;

  // What is keyed when, in seconds: first as stretches of key-down and
  // key-up with their jitter, noting when each word begins.
  std::vector<Keying> keying;
  double t = spec.lead_s;
  std::normal_distribution<double> jitter(0.0, spec.jitter);
  auto add = [&](const std::vector<Keying>& stretches) {
    for (const Keying& k : stretches) {
      // The floor keeps a large negative jitter from giving a negative length: at 20 WPM a 60 ms
      // unit never drops below 18 ms.
      const double s = k.units * unit_s * std::max(0.3, 1.0 + jitter(random));
      keying.push_back({k.down, s});
      t += s;
    }
  };
  keying.push_back({false, spec.lead_s});
  for (int n = 0; n < spec.transmissions; ++n) {
    std::vector<std::string> words;
    if (spec.call_signs) words = {"DE", random_call_sign(random)};
    const std::string frame = random_frame(random());
    words.push_back(frame);
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (w > 0) add({{false, double{kWordGapUnits}}});
      recording.sent.push_back({t, words[w], words[w] == frame});
      std::vector<Keying> word;
      key_word(words[w], word);
      add(word);
    }
    keying.push_back({false, spec.pause_s});
    t += spec.pause_s;
  }

  // Then as samples: the tone with soft edges, wandering and fading, in
  // white noise.
  const auto total = static_cast<std::size_t>(t * rate);
  recording.samples.resize(total);
  // A full-scale sine has power 0.5, and white noise spreads evenly up to rate / 2. At 10 dB and
  // 8000 Hz the variance is 0.5 / (10 * 0.625) = 0.08, so sigma is about 0.28.
  const double noise_sigma =
      std::sqrt(0.5 / (std::pow(10.0, spec.snr_db / 10) * 2500.0 / (rate / 2)));
  // Leaves room for the full tone plus 4.5 sigma of noise; only rarer peaks are clipped.
  const double scale = 1.0 / (1.0 + 4.5 * noise_sigma);
  std::normal_distribution<double> noise(0.0, noise_sigma);
  const double edge_s = 0.004;
  double phase = 0;
  std::size_t i = 0;
  double start = 0;
  for (const Keying& k : keying) {
    // Taken from the running time in seconds, so rounding does not build up from stretch to
    // stretch.
    const auto end = std::min(total, static_cast<std::size_t>((start + k.units) * rate));
    for (; i < end; ++i) {
      const double time = i / rate;
      const double f =
          spec.tone_hz +
          spec.drift_hz * std::sin(2 * std::numbers::pi * time / spec.drift_period_s);
      // Phase is accumulated because computing it as f * time would make it jump as f drifts.
      phase += 2 * std::numbers::pi * f / rate;
      double level = 0;
      if (k.down) {
        const double into = time - start;
        const double left = start + k.units - time;
        const double edge = std::min({1.0, into / edge_s, left / edge_s});
        // Raised cosine: 2 ms into a 4 ms edge gives half amplitude. A mark's first sample can
        // fall just before its start, hence the clamp at 0.
        level = 0.5 - 0.5 * std::cos(std::numbers::pi * std::max(0.0, edge));
        level *=
            1.0 - spec.fade_depth * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * time /
                                                          spec.fade_period_s));
      }
      const double sample = level * std::sin(phase) + noise(random);
      recording.samples[i] = static_cast<float>(std::clamp(sample * scale, -1.0, 1.0));
    }
    start += k.units;
  }
  for (; i < total; ++i) {
    recording.samples[i] =
        static_cast<float>(std::clamp(noise(random) * scale, -1.0, 1.0));
  }
  return recording;
}

}  // namespace cw::listen
